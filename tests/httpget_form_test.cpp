// SPDX-License-Identifier: Apache-2.0
// -F in-process: the multipart body that each field syntax makes, byte for
// byte (boundary aside), and the fields refused. The bodies match what curl
// 7.88 sends for the same fields (httpget_curl_test.cpp compares them).
#include "httpget/Form.h"

#include <gtest/gtest.h>

#include <map>

namespace
{

// The picture's bytes hold a NUL, so its length of 7 is given: built from the bare literal, the
// string would stop after the first four.
const std::map<std::string, std::string> Files = {
    {"notes.txt", "some notes\n"},
    {"dir/pic.png", std::string("\x89PNG\0\r\n", 7)},
    {"dir/archive.tar.gz", "tgz"},
};

std::string readFake(const std::string &name)
{
    // A name missing from the map makes at() throw, so a path that is cut or altered before the
    // read fails the test instead of giving empty data.
    return Files.at(name);
}

// One part as it stands between two boundaries.
std::string part(const std::string &disposition, const std::string &type, const std::string &data)
{
    // With no type the Content-Type line is left out whole, but the blank line that ends the
    // part's header stays. The last CRLF belongs to the boundary that follows, not to the data.
    return "Content-Disposition: form-data; " + disposition + "\r\n" +
           (type.empty() ? "" : "Content-Type: " + type + "\r\n") + "\r\n" + data + "\r\n";
}

TEST(HttpgetForm, EachFieldSyntax)
{
    struct Case {
        std::string field;
        std::string part;
    };
    // Only the first = splits a field, so eq=a=b carries a=b. With < the file's text becomes a
    // plain value; with @ the part also gets a filename, cut to its last path component, and a
    // type, which ;type= and ;filename= override in either order.
    const std::vector<Case> cases = {
        {"name=value", part("name=\"name\"", "", "value")},
        {"empty=", part("name=\"empty\"", "", "")},
        {"eq=a=b", part("name=\"eq\"", "", "a=b")},
        {"q\"n\r\nx=v", part("name=\"q%22n%0D%0Ax\"", "", "v")},
        {"read=<notes.txt", part("name=\"read\"", "", "some notes\n")},
        {"up=@notes.txt", part("name=\"up\"; filename=\"notes.txt\"", "text/plain", "some notes\n")},
        {"up=@dir/pic.png",
         part("name=\"up\"; filename=\"pic.png\"", "image/png", std::string("\x89PNG\0\r\n", 7))},
        {"up=@dir/archive.tar.gz",
         part("name=\"up\"; filename=\"archive.tar.gz\"", "application/octet-stream", "tgz")},
        {"up=@notes.txt;type=text/x-mine",
         part("name=\"up\"; filename=\"notes.txt\"", "text/x-mine", "some notes\n")},
        {"up=@notes.txt;type=x/y;filename=gi\"ven.bin",
         part("name=\"up\"; filename=\"gi%22ven.bin\"", "x/y", "some notes\n")},
        {"up=@notes.txt;filename=a.txt;type=x/y",
         part("name=\"up\"; filename=\"a.txt\"", "x/y", "some notes\n")},
        {"typed=v;type=text/x-v", part("name=\"typed\"", "text/x-v", "v")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        std::string error;
        const TMultipartForm form = buildForm({c.field}, readFake, error);
        EXPECT_EQ(error, "");
        const std::string prefix = "multipart/form-data; boundary=";
        ASSERT_TRUE(form.ContentType.starts_with(prefix)) << form.ContentType;
        // The boundary differs from call to call, so it is taken from the header and the expected
        // body is built around it. That body would agree with any boundary, so only the length
        // check below pins its form.
        const std::string mark = form.ContentType.substr(prefix.size());
        EXPECT_EQ(mark.size(), 46u);
        EXPECT_EQ(form.Body, "--" + mark + "\r\n" + c.part + "--" + mark + "--\r\n");
    }
}

TEST(HttpgetForm, FieldsInOrderUnderAFreshBoundary)
{
    std::string error;
    const TMultipartForm one = buildForm({"a=1", "b=<notes.txt"}, readFake, error);
    ASSERT_EQ(error, "");
    const std::string mark = one.ContentType.substr(one.ContentType.find('=') + 1);
    EXPECT_EQ(one.Body, "--" + mark + "\r\n" + part("name=\"a\"", "", "1") + "--" + mark + "\r\n" +
                            part("name=\"b\"", "", "some notes\n") + "--" + mark + "--\r\n");
    // A boundary that every run repeated could stand inside some file's bytes.
    EXPECT_NE(buildForm({"a=1"}, readFake, error).ContentType, one.ContentType);
}

TEST(HttpgetForm, FieldsWithoutANameRefused)
{
    // No = at all, nothing before it, and an empty field: the good ok=1 in front does not save the
    // call.
    for (const std::string field : {"novalue", "=value", ""}) {
        std::string error;
        buildForm({"ok=1", field}, readFake, error);
        EXPECT_EQ(error, "-F wants NAME=CONTENT, not '" + field + "'");
    }
}

} // namespace
