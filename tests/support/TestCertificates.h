// SPDX-License-Identifier: Apache-2.0
// Certificates for TLS tests, made while the tests run with the openssl
// command in a private temporary folder: a throw-away CA and server
// certificates that it signed. Nothing is added to the system's trust store.
#pragma once

#include <string>

struct CertificateFiles {
    std::string certificate; // PEM
    std::string key;         // PEM, unencrypted
};

class TestCertificates
{
public:
    // Raises std::runtime_error when the openssl command fails.
    TestCertificates();
    ~TestCertificates();
    TestCertificates(const TestCertificates &) = delete;
    TestCertificates &operator=(const TestCertificates &) = delete;

    // One set per test program, made on first use.
    static const TestCertificates &shared();

    // The CA's certificate: the file to trust.
    std::string caFile() const { return FDir + "/ca.pem"; }
    // For localhost and 127.0.0.1, valid now.
    CertificateFiles good() const { return files("good"); }
    // For other.example only, valid now.
    CertificateFiles otherName() const { return files("other"); }
    // For localhost and 127.0.0.1, expired in 2020.
    CertificateFiles expired() const { return files("expired"); }

    // The certificate's SHA-256 fingerprint as the openssl command prints it
    // ("AB:CD:..."); empty when the command fails.
    static std::string sha256Fingerprint(const std::string &pemFile);

private:
    CertificateFiles files(const std::string &name) const
    {
        return {FDir + "/" + name + ".pem", FDir + "/" + name + ".key"};
    }
    void issue(const std::string &name, const std::string &altNames, const std::string &dates);

    std::string FDir;
};
