/*
 * Builds a throw-away CA and three server certificates by running the openssl command in one
 * temporary folder. The constructor writes the CA's config and database files, makes the CA's own
 * key and certificate, and then has issue() sign each server certificate with them, so that order
 * is fixed. The file names chosen here are the ones from which the accessors build their paths.
 * Those paths are good only while the object lives, because the destructor removes the folder.
 */
#include "TestCertificates.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace
{

// A CA that signs whatever it is given, with the dates it is given: the
// request's names are copied into the certificate.
const char CaConfig[] = "[ca]\n"
                        "default_ca = local\n"
                        "[local]\n"
                        "database = index.txt\n"
                        "new_certs_dir = .\n"
                        "serial = serial\n"
                        "default_md = sha256\n"
                        "policy = anything\n"
                        "copy_extensions = copy\n"
                        "unique_subject = no\n"
                        "[anything]\n"
                        "commonName = supplied\n";

// Each command gets a shell of its own, so the cd lasts for that command alone and relative names
// such as ca.key land in dir.
void run(const std::string &dir, const std::string &command)
{
    const std::string line = "cd '" + dir + "' && " + command + " >>openssl.log 2>&1";
    if (std::system(line.c_str()) != 0)
        throw std::runtime_error("certificates: '" + command + "' failed; see " + dir + "/openssl.log");
}

// -nodes leaves the key unencrypted, so openssl never stops to ask for a passphrase.
const char NewEcKey[] = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

} // namespace

TestCertificates::TestCertificates()
{
    // mkdtemp writes the real name over the X's, so it needs a writable string.
    std::string pattern = (fs::temp_directory_path() / "vellumo-certs-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("certificates: cannot make a temporary folder");
    FDir = pattern;
    // nginx workers run unprivileged and read the keys after the master has
    // dropped root.
    ::chmod(FDir.c_str(), 0755);
    // The destructor does not run for an object whose constructor throws, so the folder has to be
    // removed here before the error goes on.
    try {
        // Each unnamed stream closes at the end of its statement, so the files are complete before
        // openssl reads them.
        std::ofstream(FDir + "/ca.cnf") << CaConfig;
        std::ofstream(FDir + "/index.txt");
        // openssl reads the serial as hexadecimal and counts it up: the three certificates get
        // 1000, 1001 and 1002.
        std::ofstream(FDir + "/serial") << "1000\n";
        run(FDir, std::string("openssl req -x509 ") + NewEcKey +
                      " -keyout ca.key -out ca.pem -days 3 -subj '/CN=Vellumo Test CA'"
                      " -addext basicConstraints=critical,CA:TRUE"
                      " -addext keyUsage=critical,keyCertSign,cRLSign");
        issue("good", "DNS:localhost,IP:127.0.0.1", "-days 3");
        issue("other", "DNS:other.example", "-days 3");
        issue("expired", "DNS:localhost,IP:127.0.0.1", "-startdate 20200101000000Z -enddate 20200102000000Z");
        // Comes after the last issue(), as it reaches only files that already exist.
        for (const auto &entry : fs::directory_iterator(FDir))
            ::chmod(entry.path().c_str(), 0644);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(FDir, ignored);
        throw;
    }
}

TestCertificates::~TestCertificates()
{
    std::error_code ignored;
    fs::remove_all(FDir, ignored);
}

std::string TestCertificates::sha256Fingerprint(const std::string &pemFile)
{
    const std::string command = "openssl x509 -noout -fingerprint -sha256 -in '" + pemFile + "' 2>/dev/null";
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string out;
    char buf[256];
    while (const size_t n = std::fread(buf, 1, sizeof buf, pipe))
        out.append(buf, n);
    ::pclose(pipe);
    // "sha256 Fingerprint=AB:CD:...\n"
    const size_t equals = out.find('=');
    // No '=' means that openssl printed no fingerprint, for example because the file is missing.
    if (equals == std::string::npos)
        return {};
    out = out.substr(equals + 1);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

const TestCertificates &TestCertificates::shared()
{
    // Built once even when several threads call at the same time. If the constructor throws, the
    // next call tries again.
    static const TestCertificates certificates;
    return certificates;
}

// For "good" this leaves good.key, good.csr and good.pem. The alternative names go into the
// request and reach the certificate through copy_extensions in the CA's config.
void TestCertificates::issue(const std::string &name, const std::string &altNames, const std::string &dates)
{
    run(FDir, "openssl req " + std::string(NewEcKey) + " -keyout " + name + ".key -out " + name +
                  ".csr -subj '/CN=" + name + "' -addext 'subjectAltName=" + altNames + "'");
    // -batch signs without asking for confirmation.
    run(FDir, "openssl ca -batch -notext -config ca.cnf -cert ca.pem -keyfile ca.key -in " + name +
                  ".csr -out " + name + ".pem " + dates);
}
