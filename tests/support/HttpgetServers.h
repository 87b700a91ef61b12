// SPDX-License-Identifier: Apache-2.0
// The nginx servers that httpget's program tests share, one per test suite:
// plain http, and https with a good, an expired and a misnamed certificate.
// Outside any unnamed namespace: each suite has one fixture class in the program.
#pragma once

#include "support/NginxServer.h"
#include "support/TestCertificates.h"

#include <gtest/gtest.h>

#include <memory>

class HttpgetNginx : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { server = std::make_unique<NginxServer>(); }
    static void TearDownTestSuite() { server.reset(); }
    static inline std::unique_ptr<NginxServer> server;
};

class HttpgetTls : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const TestCertificates &certs = TestCertificates::shared();
        server = std::make_unique<NginxServer>(
            std::vector<NginxTlsSite>{{certs.good()}, {certs.expired()}, {certs.otherName()}});
    }
    static void TearDownTestSuite() { server.reset(); }
    static inline std::unique_ptr<NginxServer> server;
};
