// THttpCli over https and across schemes: the scripted server of this
// folder speaking TLS with certificates of a test authority, redirections
// between http and https, credentials that stay with their origin,
// relative Locations, the method after 303, the header limits, CONNECT
// through a proxy, and certificates the user is asked about.

#include "http/httpprot.h"
#include "httprecorder.h"
#include "httptestpeer.h"
#include "net/customsslwsocket.h"
#include "net/ssltruststore.h"
#include "support/eventwait.h"
#include "tls/tlstestpeer.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using httptest::TRecorder;

std::string Encoded(const std::string& url)
{
    return QUrl::toPercentEncoding(QString::fromStdString(url)).toStdString();
}

void Request(THttpCli& cli, TRecorder& rec, THttpRequest type = httpGET)
{
    rec.Attach(cli);
    if (type == httpGET)
        cli.GetASync();
    else if (type == httpHEAD)
        cli.HeadASync();
    else
        cli.PostASync();
    ASSERT_TRUE(rec.WaitDone(60000));
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Https : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        settingsDir_ = new QTemporaryDir;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir_->path());
        plain_ = new httptest::TPeerProcess;
        ASSERT_TRUE(plain_->StartScripted());
        other_ = new httptest::TPeerProcess;
        ASSERT_TRUE(other_->StartScripted());
        tls_ = new httptest::TPeerProcess;
        ASSERT_TRUE(tls_->StartScriptedTls(tlstest::CertFile("good"), tlstest::KeyFile("good")));
        self_ = new httptest::TPeerProcess;
        ASSERT_TRUE(self_->StartScriptedTls(tlstest::CertFile("self"), tlstest::KeyFile("self")));
    }
    static void TearDownTestSuite()
    {
        for (httptest::TPeerProcess* p : {plain_, other_, tls_, self_})
            delete p;
        plain_ = other_ = tls_ = self_ = nullptr;
        delete settingsDir_;
        settingsDir_ = nullptr;
    }

    static std::string Plain(const std::string& path) { return plain_->BaseUrl() + path; }
    static std::string Other(const std::string& path) { return other_->BaseUrl() + path; }
    static std::string Secure(const std::string& path)
    {
        return "https://localhost:" + std::to_string(tls_->Port()) + path;
    }
    static std::string SelfSigned(const std::string& path)
    {
        return "https://localhost:" + std::to_string(self_->Port()) + path;
    }
    static void Trusting(THttpCli& cli) { cli.SslCAFile = tlstest::CertFile("ca"); }

    static QTemporaryDir* settingsDir_;
    static httptest::TPeerProcess* plain_;
    static httptest::TPeerProcess* other_;
    static httptest::TPeerProcess* tls_;
    static httptest::TPeerProcess* self_;
};

QTemporaryDir* Https::settingsDir_ = nullptr;
httptest::TPeerProcess* Https::plain_ = nullptr;
httptest::TPeerProcess* Https::other_ = nullptr;
httptest::TPeerProcess* Https::tls_ = nullptr;
httptest::TPeerProcess* Https::self_ = nullptr;

// --- https itself ---------------------------------------------------------------

TEST_F(Https, GetAndHeadOverTls)
{
    THttpCli cli;
    Trusting(cli);
    TRecorder rec;
    cli.URL = Secure("/echo/secret?token=abc");
    Request(cli, rec);
    EXPECT_EQ(rec.doneError, 0);
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(rec.body.rfind("GET /echo/secret?token=abc HTTP/1.0\r\n", 0), 0u) << rec.body;
    EXPECT_TRUE(Has(rec.body, "Host: localhost\r\n"));
    EXPECT_EQ(cli.SslVersion(), "TLSv1.3");
    EXPECT_FALSE(cli.SslCipher().empty());
    EXPECT_TRUE(cli.SslPeerCert().Verified());

    TRecorder head;
    cli.URL = Secure("/echo/h");
    Request(cli, head, httpHEAD);
    EXPECT_EQ(head.doneError, 0);
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(head.Count("DocBegin"), 0);

    // The synchronous form over TLS, with a status that raises.
    cli.URL = Secure("/missing");
    try {
        cli.Get();
        FAIL() << "404 passed for success";
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode(), 404);
        EXPECT_EQ(e.Message(), "Not Found");
    }
}

TEST_F(Https, OtherSchemesAreRefusedNeverFetched)
{
    THttpCli cli;
    TRecorder rec;
    int connected = 0;
    cli.OnSessionConnected = [&](THttpCli*) { ++connected; };
    cli.URL = "ftp://user:pw@127.0.0.1:" + std::to_string(plain_->Port()) + "/echo";
    Request(cli, rec);
    EXPECT_EQ(rec.doneError, httperrUnsupportedProtocol);
    EXPECT_EQ(cli.ReasonPhrase(), "Unsupported protocol: ftp");
    EXPECT_EQ(connected, 0);
    try {
        cli.Get();
        FAIL() << "an ftp URL passed for success";
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode(), httperrUnsupportedProtocol);
        EXPECT_EQ(e.Message(), "Unsupported protocol: ftp");
    }
    // The synchronous call's completion comes from the loop; let it pass.
    testsupport::RunFor(100);
    // A redirection to another scheme ends the same way.
    TRecorder redirected;
    cli.URL = Plain("/goto?u=" + Encoded("gopher://127.0.0.1/x"));
    Request(cli, redirected);
    EXPECT_EQ(redirected.doneError, httperrUnsupportedProtocol);
    EXPECT_EQ(cli.ReasonPhrase(), "Unsupported protocol: gopher");
}

TEST_F(Https, RedirectionsBetweenHttpAndHttps)
{
    THttpCli cli;
    Trusting(cli);
    TRecorder rec;
    const std::string back = Plain("/echo/back");
    const std::string viaTls = Secure("/goto?u=" + Encoded(back));
    cli.URL = Plain("/goto?u=" + Encoded(viaTls));
    Request(cli, rec);
    EXPECT_EQ(rec.doneError, 0);
    EXPECT_EQ(rec.locationChanges, 2);
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(cli.Location(), back);
    EXPECT_EQ(rec.body.rfind("GET /echo/back HTTP/1.0\r\n", 0), 0u) << rec.body;
}

// --- Credentials ------------------------------------------------------------------

TEST_F(Https, CredentialsStayWithTheirOrigin)
{
    const std::string auth = "Authorization: Basic YWxpY2U6czNjcmV0"; // alice:s3cret
    const std::string withCredentials = "http://alice:s3cret@127.0.0.1:" + std::to_string(plain_->Port());
    struct Case {
        std::string location;
        bool sent;
    };
    const Case cases[] = {
        {"/echo/same", true},
        {"http://localhost:" + std::to_string(plain_->Port()) + "/echo/host", false},
        {Other("/echo/port"), false},
        {"https://127.0.0.1:" + std::to_string(tls_->Port()) + "/echo/scheme", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        THttpCli cli;
        Trusting(cli);
        TRecorder rec;
        cli.URL = withCredentials + "/goto?u=" + Encoded(c.location);
        Request(cli, rec);
        EXPECT_EQ(cli.StatusCode(), 200);
        EXPECT_EQ(Has(rec.body, auth), c.sent) << rec.body;
        // The URL's credentials were for that request only.
        EXPECT_TRUE(cli.Username.empty());
        EXPECT_TRUE(cli.Password.empty());
        TRecorder later;
        cli.URL = Plain("/echo/later");
        Request(cli, later);
        EXPECT_FALSE(Has(later.body, "Authorization")) << later.body;
    }
}

// --- Where a Location leads --------------------------------------------------------

TEST_F(Https, LocationsResolveLikeLinks)
{
    const std::string port = std::to_string(plain_->Port());
    struct Case {
        std::string from;
        std::string location;
        std::string request;
        std::string final;
    };
    const Case cases[] = {
        {"/dir/sub/page", "../../echo/up", "GET /echo/up ", Plain("/echo/up")},
        {"/goto", "echo/sibling", "GET /echo/sibling ", Plain("/echo/sibling")},
        {"/dir/sub/page", "//127.0.0.1:" + port + "/echo/net", "GET /echo/net ", Plain("/echo/net")},
        // Another port named by the Location is the one used.
        {"/goto", Other("/echo/port"), "GET /echo/port ", Other("/echo/port")},
        {"/goto", "/echo/a/./b/../c?x=1#frag", "GET /echo/a/c?x=1 ", Plain("/echo/a/c?x=1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        THttpCli cli;
        TRecorder rec;
        cli.URL = Plain(c.from + "?u=" + Encoded(c.location));
        Request(cli, rec);
        EXPECT_EQ(cli.StatusCode(), 200);
        EXPECT_EQ(rec.body.rfind(c.request, 0), 0u) << rec.body;
        EXPECT_EQ(cli.Location(), c.final);
    }
}

TEST_F(Https, MethodAfterRedirectionsOfAPost)
{
    struct Case {
        std::string route;
        bool stillPost;
    };
    const Case cases[] = {{"/goto303", false}, {"/goto", false}, {"/goto301", false}, {"/goto307", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        THttpCli cli;
        TRecorder rec;
        std::istringstream body("name=tarvik&x=1");
        cli.SendStream = &body;
        cli.URL = Plain(c.route + "?u=" + Encoded("/echo/after"));
        Request(cli, rec, httpPOST);
        EXPECT_EQ(cli.StatusCode(), 200);
        if (c.stillPost) {
            EXPECT_EQ(rec.body.rfind("POST /echo/after HTTP/1.0\r\n", 0), 0u) << rec.body;
            EXPECT_TRUE(Has(rec.body, "Content-Length: 15\r\n"));
            EXPECT_EQ(rec.body.substr(rec.body.size() - 15), "name=tarvik&x=1");
        } else {
            EXPECT_EQ(rec.body.rfind("GET /echo/after HTTP/1.0\r\n", 0), 0u) << rec.body;
            EXPECT_FALSE(Has(rec.body, "Content-Length"));
            EXPECT_FALSE(Has(rec.body, "name=tarvik"));
        }
        // The request stays the caller's POST.
        EXPECT_EQ(rec.doneType, httpPOST);
    }
    // A HEAD stays a HEAD after 303.
    THttpCli cli;
    TRecorder rec;
    cli.URL = Plain("/goto303?u=" + Encoded("/echo/head"));
    Request(cli, rec, httpHEAD);
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_TRUE(rec.body.empty());
}

// --- Limits -------------------------------------------------------------------------

TEST_F(Https, HeaderLimitsEndTheRequestCleanly)
{
    {
        // A gigabyte of header lines: the request ends at the limit, and
        // what is kept stays small.
        THttpCli cli;
        TRecorder rec;
        cli.URL = Plain("/bigheader");
        Request(cli, rec);
        EXPECT_EQ(rec.requestDone, 1);
        EXPECT_EQ(rec.doneError, httperrHeadersTooLarge);
        EXPECT_EQ(cli.ReasonPhrase(), "Too large response headers");
        EXPECT_LE(cli.RcvdHeader().size(), static_cast<std::size_t>(THttpCli::MaxHeaderLines));
        std::size_t kept = 0;
        for (const std::string& line : cli.RcvdHeader())
            kept += line.size();
        EXPECT_LE(kept, static_cast<std::size_t>(THttpCli::MaxHeaderBytes));
        EXPECT_EQ(cli.State(), httpReady);
        try {
            cli.Get();
            FAIL() << "an endless header passed for success";
        } catch (const EHttpException& e) {
            EXPECT_EQ(e.ErrorCode(), httperrHeadersTooLarge);
            EXPECT_EQ(e.Message(), "Too large response headers");
        }
    }
    {
        // Too many short lines, over TLS this time.
        THttpCli cli;
        Trusting(cli);
        TRecorder rec;
        cli.URL = Secure("/headerlines?n=1200");
        Request(cli, rec);
        EXPECT_EQ(rec.doneError, httperrHeadersTooLarge);
        EXPECT_TRUE(rec.body.empty());
    }
    {
        // Under the limit nothing changes.
        THttpCli cli;
        TRecorder rec;
        cli.URL = Plain("/headerlines?n=990");
        Request(cli, rec);
        EXPECT_EQ(rec.doneError, 0);
        EXPECT_EQ(rec.body, "lines-ok");
    }
}

// --- CONNECT through an HTTP proxy -----------------------------------------------

TEST_F(Https, HttpsThroughAProxyTunnel)
{
    httptest::TPeerProcess proxy;
    ASSERT_TRUE(proxy.StartScripted("bob:pr0xy"));
    THttpCli cli;
    Trusting(cli);
    cli.Proxy = "127.0.0.1";
    cli.ProxyPort = std::to_string(proxy.Port());
    cli.ProxyUsername = "bob";
    cli.ProxyPassword = "pr0xy";
    TRecorder rec;
    cli.URL = Secure("/echo/tunnel");
    Request(cli, rec);
    EXPECT_EQ(rec.doneError, 0);
    EXPECT_EQ(cli.StatusCode(), 200);
    // Inside the tunnel the server gets its own request, without the
    // proxy's credentials.
    EXPECT_EQ(rec.body.rfind("GET /echo/tunnel HTTP/1.0\r\n", 0), 0u) << rec.body;
    EXPECT_FALSE(Has(rec.body, "Proxy-Authorization"));
    EXPECT_EQ(cli.SslVersion(), "TLSv1.3");

    cli.ProxyPassword = "wrong";
    try {
        cli.Get();
        FAIL() << "a refused tunnel passed for success";
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode(), 407);
    }
}

// --- Certificates -------------------------------------------------------------------

TEST_F(Https, UntrustedCertificateAskedAboutEachWay)
{
    const std::string port = std::to_string(self_->Port());
    TSslTrustStore::Forget("localhost", port);
    {
        // Nobody to ask: refused.
        THttpCli cli;
        TRecorder rec;
        cli.URL = SelfSigned("/echo/x");
        Request(cli, rec);
        EXPECT_EQ(rec.doneError, WSocketErrSslCertificate);
        EXPECT_EQ(cli.ReasonPhrase(), "TLS error: certificate rejected: the certificate is self-signed");
        EXPECT_TRUE(rec.body.empty());
    }
    std::vector<TSslTrustQuestion> asked;
    TSslTrustAnswer answer = sslTrustCancel;
    auto ask = [&](THttpCli& cli) {
        cli.OnCertificateCheck = [&](THttpCli*, const TSslTrustQuestion& q) {
            asked.push_back(q);
            return answer;
        };
    };
    {
        THttpCli cli;
        ask(cli);
        TRecorder rec;
        cli.URL = SelfSigned("/echo/cancel");
        Request(cli, rec);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].Host, "localhost");
        EXPECT_EQ(asked[0].Port, port);
        EXPECT_EQ(asked[0].Cert.Subject, "CN=localhost");
        EXPECT_EQ(asked[0].Cert.Fingerprint.size(), 95u);
        EXPECT_TRUE(asked[0].StoredFingerprint.empty());
        EXPECT_EQ(rec.doneError, WSocketErrSslCertificate);
        EXPECT_TRUE(rec.body.empty());
    }
    {
        answer = sslTrustOnce;
        THttpCli cli;
        ask(cli);
        TRecorder rec;
        cli.URL = SelfSigned("/echo/once");
        Request(cli, rec);
        EXPECT_EQ(asked.size(), 2u);
        EXPECT_EQ(rec.doneError, 0);
        EXPECT_EQ(rec.body.rfind("GET /echo/once HTTP/1.0\r\n", 0), 0u) << rec.body;
        EXPECT_EQ(rec.requestDone, 1);
        // "Once" is not remembered.
        EXPECT_EQ(TSslTrustStore::Fingerprint("localhost", port), "");
        TRecorder again;
        Request(cli, again);
        EXPECT_EQ(asked.size(), 3u);
    }
    const std::string fingerprint = asked.back().Cert.Fingerprint;
    {
        answer = sslTrustAlways;
        THttpCli cli;
        ask(cli);
        TRecorder rec;
        cli.URL = SelfSigned("/echo/always");
        Request(cli, rec);
        EXPECT_EQ(asked.size(), 4u);
        EXPECT_EQ(rec.doneError, 0);
        EXPECT_EQ(TSslTrustStore::Fingerprint("localhost", port), fingerprint);
    }
    {
        // Remembered: a new client is not asked.
        THttpCli cli;
        ask(cli);
        TRecorder rec;
        cli.URL = SelfSigned("/echo/remembered");
        Request(cli, rec);
        EXPECT_EQ(asked.size(), 4u);
        EXPECT_EQ(rec.doneError, 0);
    }
    {
        // A different certificate stored for this host: asked again, with
        // both fingerprints.
        TSslTrustStore::Trust("localhost", port, "00:11:22");
        answer = sslTrustCancel;
        THttpCli cli;
        ask(cli);
        TRecorder rec;
        cli.URL = SelfSigned("/echo/changed");
        Request(cli, rec);
        ASSERT_EQ(asked.size(), 5u);
        EXPECT_EQ(asked.back().StoredFingerprint, "00:11:22");
        EXPECT_EQ(asked.back().Cert.Fingerprint, fingerprint);
        EXPECT_EQ(rec.doneError, WSocketErrSslCertificate);
    }
    TSslTrustStore::Forget("localhost", port);
}

TEST_F(Https, VerificationOffAcceptsAnyCertificate)
{
    THttpCli cli;
    cli.SslVerifyPeer = false;
    TRecorder rec;
    cli.URL = SelfSigned("/echo/insecure");
    Request(cli, rec);
    EXPECT_EQ(rec.doneError, 0);
    EXPECT_EQ(cli.StatusCode(), 200);
}

} // namespace
