// THttpCli against the scripted HTTP server of this folder.

#include "http/httpprot.h"
#include "httprecorder.h"
#include "httptestpeer.h"
#include "support/eventwait.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using httptest::TRecorder;

// Runs one asynchronous GET and waits for its completion.
void RunGet(THttpCli& cli, TRecorder& rec)
{
    rec.Attach(cli);
    cli.GetASync();
    ASSERT_TRUE(rec.WaitDone());
}

class HttpScripted : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server_ = new httptest::TPeerProcess;
        ASSERT_TRUE(server_->StartScripted());
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    static std::string Url(const std::string& path) { return server_->BaseUrl() + path; }
    static int Port() { return server_->Port(); }

    static httptest::TPeerProcess* server_;
};

httptest::TPeerProcess* HttpScripted::server_ = nullptr;

TEST_F(HttpScripted, RequestHeaderLinesAreSentInOrderByteForByte)
{
    THttpCli cli;
    TRecorder rec;
    cli.URL = "http://bob:pw@127.0.0.1:" + std::to_string(Port()) + "/echo/dir/file.txt?x=1";
    cli.Sender = "me@example.org";
    cli.Reference = "http://ref.example/";
    cli.NoCache = true;
    cli.ModifiedSince = 36526; // 1 January 2000
    cli.Cookie = "k=v";
    cli.ContentRangeBegin = "10";
    cli.ProxyUsername = "unused"; // no proxy: no Proxy-Authorization
    RunGet(cli, rec);

    EXPECT_EQ(rec.body, "GET /echo/dir/file.txt?x=1 HTTP/1.0\r\n"
                        "From: me@example.org\r\n"
                        "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
                        "Referer: http://ref.example/\r\n"
                        "User-Agent: Mozilla/3.0 (compatible)\r\n"
                        "Host: 127.0.0.1\r\n"
                        "Pragma: no-cache\r\n"
                        "If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\n"
                        "Authorization: Basic Ym9iOnB3\r\n"
                        "Cookie: k=v\r\n"
                        "Range: bytes=10-\r\n"
                        "\r\n");
    // The URL's credentials served this request only.
    EXPECT_TRUE(cli.Username.empty());
    EXPECT_TRUE(cli.Password.empty());
    EXPECT_EQ(cli.DocName(), "file.txt");
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(rec.doneError, 0);
    EXPECT_EQ(rec.doneType, httpGET);

    // The range applied to that request only.
    EXPECT_TRUE(cli.ContentRangeBegin.empty());
    TRecorder again;
    cli.URL = Url("/echo/again");
    cli.Username.clear();
    RunGet(cli, again);
    EXPECT_EQ(again.body.find("Range:"), std::string::npos) << again.body;
    EXPECT_EQ(again.body.find("Authorization:"), std::string::npos) << again.body;
}

TEST_F(HttpScripted, OnCommandMayChangeOrDropLines)
{
    THttpCli cli;
    TRecorder rec;
    cli.URL = Url("/echo");
    rec.Attach(cli);
    cli.OnCommand = [](THttpCli*, std::string& s) {
        if (s.rfind("User-Agent:", 0) == 0)
            s.clear();
        else if (s.rfind("Accept:", 0) == 0)
            s = "Accept: text/plain";
    };
    cli.GetASync();
    ASSERT_TRUE(rec.WaitDone());
    EXPECT_EQ(rec.body, "GET /echo HTTP/1.0\r\nAccept: text/plain\r\nHost: 127.0.0.1\r\n\r\n");
}

TEST_F(HttpScripted, EventsOfOneGetComeInOrder)
{
    THttpCli cli;
    TRecorder rec;
    cli.URL = Url("/echo");
    RunGet(cli, rec);
    const std::vector<std::string> expected{"State1",
                                            "State3",
                                            "State4",
                                            "State2",
                                            "SessionConnected",
                                            "State5",
                                            "RequestHeaderBegin",
                                            "Command",
                                            "RequestHeaderEnd",
                                            "HeaderBegin",
                                            "HeaderData",
                                            "State6",
                                            "HeaderEnd",
                                            "DocBegin",
                                            "DocData",
                                            "DocEnd",
                                            "State0",
                                            "RequestDone"};
    EXPECT_EQ(rec.Folded(), expected);
    EXPECT_EQ(rec.Count("RequestDone"), 1);
    EXPECT_EQ(cli.State(), httpReady);
    EXPECT_EQ(cli.ContentType(), "text/plain");
    EXPECT_EQ(cli.ContentLength(), static_cast<std::int64_t>(rec.body.size()));
    EXPECT_EQ(cli.RcvdCount(), static_cast<std::int64_t>(rec.body.size()));
    ASSERT_FALSE(cli.RcvdHeader().empty());
    EXPECT_EQ(cli.RcvdHeader()[0], "HTTP/1.0 200 OK");
    EXPECT_EQ(cli.ReasonPhrase(), "OK");
    // No further completion arrives later.
    testsupport::RunFor(100);
    EXPECT_EQ(rec.requestDone, 1);
}

TEST_F(HttpScripted, ResponseFieldsAreParsed)
{
    THttpCli cli;
    TRecorder rec;
    std::ostringstream stream;
    cli.RcvdStream = &stream;
    cli.URL = Url("/fields");
    RunGet(cli, rec);
    EXPECT_EQ(cli.StatusCode(), 206);
    EXPECT_EQ(cli.ReasonPhrase(), "Partial Content");
    EXPECT_EQ(cli.ContentRangeBegin, "100");
    EXPECT_EQ(cli.ContentRangeEnd, "199");
    EXPECT_EQ(cli.AcceptRanges(), "bytes");
    EXPECT_EQ(cli.ContentType(), "text/html; charset=utf-8");
    EXPECT_EQ(cli.ContentLength(), 100);
    EXPECT_EQ(rec.cookies, (std::vector<std::string>{"a=1; path=/", "b=2"}));
    EXPECT_EQ(stream.str(), std::string(100, 'r'));
    EXPECT_EQ(rec.body, std::string(100, 'r'));
    // Every non-empty header line is kept, status line first.
    ASSERT_EQ(cli.RcvdHeader().size(), 8u);
    EXPECT_EQ(cli.RcvdHeader()[6], "X-Other: kept");
    EXPECT_EQ(rec.Count("HeaderData"), 8);
}

TEST_F(HttpScripted, HeaderLinesEndingInBareLineFeedAndBadLength)
{
    THttpCli cli;
    TRecorder rec;
    cli.URL = Url("/lf");
    RunGet(cli, rec);
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(cli.ReasonPhrase(), "Fine");
    EXPECT_EQ(cli.RcvdHeader().back(), "X-Lf: yes");
    EXPECT_EQ(rec.body, "lf-ok");

    // A Content-Length that is no number is ignored; the document still arrives.
    TRecorder bad;
    cli.URL = Url("/badlength");
    RunGet(cli, bad);
    EXPECT_EQ(cli.ContentLength(), -1);
    EXPECT_EQ(bad.body, "hello");
    EXPECT_EQ(bad.doneError, 0);
}

TEST_F(HttpScripted, DocumentWithoutHeaderIsDeliveredWhole)
{
    THttpCli cli;
    TRecorder rec;
    cli.URL = Url("/nohdr");
    RunGet(cli, rec);
    EXPECT_EQ(rec.body, "<hTmL><body>\r\nline two\nline three\r\n</body></html>\n");
    EXPECT_TRUE(cli.RcvdHeader().empty());
    EXPECT_EQ(cli.ContentType(), "text/html");
    EXPECT_EQ(cli.StatusCode(), 0);
    EXPECT_EQ(rec.Count("DocEnd"), 1);
}

TEST_F(HttpScripted, PostSendsTheStreamInChunksAndEchoesIt)
{
    THttpCli cli;
    TRecorder rec;
    std::string payload;
    for (int i = 0; i < 20000; ++i)
        payload += static_cast<char>('a' + i % 26);
    std::istringstream source("SKIP" + payload);
    source.seekg(4); // the body starts at the stream's position
    cli.SendStream = &source;
    cli.URL = Url("/echo/post");
    rec.Attach(cli);
    cli.PostASync();
    ASSERT_TRUE(rec.WaitDone());

    const std::string header = "POST /echo/post HTTP/1.0\r\n"
                               "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
                               "Content-Type: application/x-www-form-urlencoded\r\n"
                               "User-Agent: Mozilla/3.0 (compatible)\r\n"
                               "Host: 127.0.0.1\r\n"
                               "Content-Length: 20000\r\n\r\n";
    EXPECT_EQ(rec.body, header + payload);
    EXPECT_EQ(cli.SentCount(), 20000);
    EXPECT_EQ(rec.sentBytes, 20000);
    EXPECT_EQ(rec.Count("SendBegin"), 1);
    EXPECT_EQ(rec.Count("SendEnd"), 1);
    EXPECT_GE(rec.Count("SendData"), 3); // at most 8193 bytes at a time
    EXPECT_EQ(rec.doneType, httpPOST);
}

TEST_F(HttpScripted, StartingRefusalsCarryTheirCodes)
{
    THttpCli cli;
    cli.URL = Url("/echo");
    try {
        cli.Post();
        FAIL() << "POST without a stream was accepted";
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode(), 2);
        EXPECT_EQ(e.Message(), "HTTP component has nothing to post");
    }
    EXPECT_EQ(cli.State(), httpReady);

    TRecorder rec;
    rec.Attach(cli);
    cli.GetASync();
    try {
        cli.GetASync();
        FAIL() << "a second request was accepted while busy";
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode(), 1);
        EXPECT_EQ(e.Message(), "HTTP component is busy");
    }
    ASSERT_TRUE(rec.WaitDone());
    EXPECT_EQ(rec.requestDone, 1);
}

TEST_F(HttpScripted, RedirectionsAreFollowedOnTheSameServer)
{
    THttpCli cli;
    TRecorder rec;
    cli.URL = Url("/redir/3");
    RunGet(cli, rec);
    EXPECT_EQ(rec.body, "arrived");
    EXPECT_EQ(rec.locationChanges, 3);
    EXPECT_EQ(rec.requestDone, 1);
    EXPECT_EQ(rec.doneError, 0);
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(cli.Location(), Url("/redir/0"));
    // Header lines of all four responses, in arrival order.
    int statusLines = 0;
    for (const auto& line : cli.RcvdHeader())
        if (line.rfind("HTTP/1.0 ", 0) == 0)
            ++statusLines;
    EXPECT_EQ(statusLines, 4);
    EXPECT_EQ(cli.RcvdHeader().front(), "HTTP/1.0 302 Found");
    EXPECT_EQ(cli.RcvdHeader().back(), "Content-Length: 7");
    // Each response has its own header events; the body only the last.
    EXPECT_EQ(rec.Count("HeaderBegin"), 4);
    EXPECT_EQ(rec.Count("DocBegin"), 1);
    EXPECT_EQ(rec.Count("DocEnd"), 1);
}

TEST_F(HttpScripted, AbsoluteAndRelativeRedirections)
{
    THttpCli cli;
    TRecorder rec;
    cli.URL = Url("/absredir");
    RunGet(cli, rec);
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(cli.Location(), Url("/echo/abs"));
    EXPECT_EQ(rec.body.rfind("GET /echo/abs HTTP/1.0\r\n", 0), 0u) << rec.body;

    // A bare name is resolved against the page that named it.
    TRecorder rel;
    cli.URL = Url("/relredir");
    RunGet(cli, rel);
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(cli.Location(), Url("/echo"));
    EXPECT_EQ(rel.body.rfind("GET /echo HTTP/1.0\r\n", 0), 0u) << rel.body;
}

TEST_F(HttpScripted, RedirectionLoopEndsWithAnError)
{
    THttpCli cli;
    TRecorder rec;
    cli.URL = Url("/loop");
    RunGet(cli, rec);
    EXPECT_EQ(rec.requestDone, 1);
    EXPECT_EQ(rec.doneError, 5);
    EXPECT_EQ(rec.locationChanges, THttpCli::MaxRedirections);
    EXPECT_EQ(cli.ReasonPhrase(), "Too many redirections");
    EXPECT_EQ(cli.State(), httpReady);

    try {
        cli.Get();
        FAIL() << "a redirection loop passed for success";
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode(), 5);
        EXPECT_EQ(e.Message(), "Too many redirections");
    }
}

TEST_F(HttpScripted, BasicAuthenticationForTheServer)
{
    THttpCli cli;
    cli.URL = Url("/auth");
    try {
        cli.Get();
        FAIL() << "no credentials, yet no error";
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode(), 401);
        EXPECT_EQ(e.Message(), "Unauthorized");
    }
    ASSERT_EQ(cli.AuthenticateHeaders().size(), 1u);
    EXPECT_EQ(cli.AuthenticateHeaders()[0], "Basic realm=\"tarvik\"");

    TRecorder rec;
    rec.Attach(cli);
    cli.Username = "alice";
    cli.Password = "s3cret";
    EXPECT_NO_THROW(cli.Get());
    EXPECT_EQ(cli.StatusCode(), 200);
    ASSERT_TRUE(rec.WaitDone());
    EXPECT_EQ(rec.body, "welcome");

    // Credentials in the URL replace the properties.
    TRecorder inUrl;
    THttpCli other;
    other.URL = "http://alice:s3cret@127.0.0.1:" + std::to_string(Port()) + "/auth";
    RunGet(other, inUrl);
    EXPECT_EQ(other.StatusCode(), 200);
    EXPECT_EQ(inUrl.body, "welcome");
}

TEST_F(HttpScripted, SynchronousGetOfMissingPageRaises404)
{
    THttpCli cli;
    TRecorder rec;
    rec.Attach(cli);
    cli.URL = Url("/missing");
    try {
        cli.Get();
        FAIL() << "404 did not raise";
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode(), 404);
        EXPECT_EQ(e.Message(), "Not Found");
    }
    EXPECT_EQ(cli.State(), httpReady);
    EXPECT_EQ(cli.StatusCode(), 404);
    // Completion is still delivered, later, from the event loop.
    EXPECT_EQ(rec.requestDone, 0);
    ASSERT_TRUE(rec.WaitDone());
    EXPECT_EQ(rec.doneError, 0);
}

TEST_F(HttpScripted, OverlongHeaderLineEndsTheRequest)
{
    // The server keeps the connection open: the request must end by itself.
    THttpCli cli;
    TRecorder rec;
    cli.URL = Url("/longline");
    RunGet(cli, rec);
    EXPECT_EQ(rec.doneError, 4);
    EXPECT_EQ(cli.ReasonPhrase(), "HTTP line too long");
    EXPECT_EQ(cli.State(), httpReady);
    EXPECT_TRUE(rec.body.empty());

    try {
        cli.Get();
        FAIL() << "an overlong line passed";
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode(), 4);
        EXPECT_EQ(e.Message(), "HTTP line too long");
    }
    // The completion of the synchronous call still arrives, with its own
    // values, before the component is used again.
    TRecorder late;
    late.Attach(cli);
    ASSERT_TRUE(late.WaitDone());
    EXPECT_EQ(late.doneError, 4);
    TRecorder next;
    cli.URL = Url("/echo");
    RunGet(cli, next);
    EXPECT_EQ(cli.StatusCode(), 200);
}

TEST_F(HttpScripted, ServerClosingMidBodyIsReportedAsIncomplete)
{
    THttpCli cli;
    TRecorder rec;
    cli.URL = Url("/midbody");
    RunGet(cli, rec);
    EXPECT_EQ(cli.ContentLength(), 1000);
    EXPECT_EQ(cli.RcvdCount(), 300);
    EXPECT_EQ(rec.body, std::string(300, 'm'));
    EXPECT_EQ(rec.Count("DocEnd"), 1);
    EXPECT_EQ(rec.doneError, 6);
    try {
        cli.Get();
        FAIL() << "a truncated document passed";
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode(), 6);
    }
}

TEST_F(HttpScripted, AbortDuringLookup)
{
    THttpCli cli;
    TRecorder rec;
    rec.Attach(cli);
    // A name (not a dotted address) is resolved in the background.
    cli.URL = "http://localhost:" + std::to_string(Port()) + "/echo";
    cli.GetASync();
    ASSERT_EQ(cli.State(), httpDnsLookup);
    cli.Abort();
    EXPECT_EQ(cli.State(), httpReady);
    EXPECT_EQ(cli.StatusCode(), 404);
    EXPECT_EQ(cli.ReasonPhrase(), "Connection aborted on request");
    ASSERT_TRUE(rec.WaitDone());
    testsupport::RunFor(200);
    EXPECT_EQ(rec.requestDone, 1);
    EXPECT_EQ(rec.doneError, 3);
    EXPECT_EQ(rec.Count("SessionConnected"), 0);
}

TEST_F(HttpScripted, AbortDuringBody)
{
    THttpCli cli;
    TRecorder rec;
    rec.Attach(cli);
    cli.URL = Url("/slow");
    cli.GetASync();
    ASSERT_TRUE(testsupport::WaitFor([&] { return cli.RcvdCount() > 0; }, 10000));
    cli.Abort();
    EXPECT_EQ(cli.State(), httpReady);
    ASSERT_TRUE(rec.WaitDone());
    testsupport::RunFor(100);
    EXPECT_EQ(rec.requestDone, 1);
    EXPECT_EQ(rec.doneError, 3);
    EXPECT_EQ(rec.Count("DocEnd"), 1);
    EXPECT_EQ(cli.ReasonPhrase(), "Connection aborted on request");
    EXPECT_EQ(rec.body, std::string(100, 's'));
}

TEST_F(HttpScripted, AbortBetweenRedirectionAndNewConnection)
{
    THttpCli cli;
    TRecorder rec;
    rec.Attach(cli);
    cli.OnLocationChange = [](THttpCli* c) { c->Abort(); };
    cli.URL = Url("/redir/2");
    cli.GetASync();
    ASSERT_TRUE(rec.WaitDone());
    testsupport::RunFor(200);
    EXPECT_EQ(rec.requestDone, 1);
    EXPECT_EQ(rec.doneError, 3);
    EXPECT_EQ(rec.Count("SessionConnected"), 1); // no restart after the abort
    EXPECT_EQ(cli.State(), httpReady);
}

TEST_F(HttpScripted, SynchronousWaitCanBeAbortedFromAnEvent)
{
    THttpCli cli;
    cli.URL = Url("/hold");
    cli.OnSessionConnected = [](THttpCli* c) { c->Abort(); };
    try {
        cli.Get();
        FAIL() << "an aborted request passed";
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode(), 404);
        EXPECT_EQ(e.Message(), "Connection aborted on request");
    }
    EXPECT_EQ(cli.State(), httpReady);
}

TEST_F(HttpScripted, ConnectionRefusedIsReported)
{
    THttpCli cli;
    TRecorder rec;
    cli.URL = "http://127.0.0.1:" + std::to_string(httptest::UnusedPort()) + "/";
    RunGet(cli, rec);
    EXPECT_EQ(cli.StatusCode(), 404);
    EXPECT_EQ(cli.ReasonPhrase(), "Connection refused (Error #10061)");
    EXPECT_EQ(rec.doneError, 10061);
    EXPECT_EQ(rec.requestDone, 1);
    EXPECT_EQ(rec.Count("SessionConnected"), 0);
}

TEST_F(HttpScripted, UnusableHostAndEmptyReplyAreFailures)
{
    // No host at all: reported like a failed lookup, without any lookup.
    THttpCli cli;
    TRecorder rec;
    cli.URL = "http:///nohost";
    RunGet(cli, rec);
    EXPECT_EQ(cli.StatusCode(), 404);
    EXPECT_EQ(cli.ReasonPhrase(), "can't resolve hostname to IP address");
    EXPECT_EQ(rec.doneError, 10022);
    EXPECT_EQ(rec.requestDone, 1);

    // A port the socket refuses before connecting.
    TRecorder badPort;
    cli.URL = "http://127.0.0.1:abc/";
    RunGet(cli, badPort);
    EXPECT_EQ(cli.StatusCode(), 404);
    EXPECT_EQ(cli.ReasonPhrase().rfind("can't connect: ", 0), 0u) << cli.ReasonPhrase();
    EXPECT_NE(badPort.doneError, 0);
    EXPECT_EQ(badPort.requestDone, 1);

    // The server closes without a word.
    TRecorder empty;
    cli.URL = Url("/empty");
    RunGet(cli, empty);
    EXPECT_EQ(empty.doneError, 7);
    EXPECT_EQ(cli.StatusCode(), 0);
    try {
        cli.Get();
        FAIL() << "an empty reply passed";
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode(), 7);
        EXPECT_EQ(e.Message(), "Connection closed without a response");
    }
}

TEST_F(HttpScripted, SynchronousPostReturnsAfterTheEcho)
{
    THttpCli cli;
    std::istringstream source("name=value&x=1");
    std::ostringstream received;
    cli.SendStream = &source;
    cli.RcvdStream = &received;
    cli.ContentTypePost = "text/plain";
    cli.URL = Url("/echo/form");
    cli.Post();
    EXPECT_EQ(cli.State(), httpReady);
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(received.str(), "POST /echo/form HTTP/1.0\r\n"
                              "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
                              "Content-Type: text/plain\r\n"
                              "User-Agent: Mozilla/3.0 (compatible)\r\n"
                              "Host: 127.0.0.1\r\n"
                              "Content-Length: 14\r\n\r\n"
                              "name=value&x=1");
    EXPECT_EQ(cli.SentCount(), 14);
}

TEST_F(HttpScripted, DocNameDerivation)
{
    struct Case {
        std::string path;
        std::string doc;
    };
    const Case cases[] = {
        {"", "document.htm"},
        {"/", "document.htm"},
        {"/dir/", "dir"},
        {"/dir/file.txt?x=1", "file.txt"},
        {"/a/b/c.tar.gz", "c.tar.gz"},
        {"/?q=1", "document.htm"},
        {"/d/" + std::string(300, 'n'), std::string(255, 'n')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        THttpCli cli;
        cli.URL = server_->BaseUrl() + c.path;
        cli.GetASync();
        EXPECT_EQ(cli.DocName(), c.doc);
        cli.Abort();
    }

    // An .exe that turns out to be HTML is saved as .htm.
    THttpCli cli;
    TRecorder rec;
    cli.URL = Url("/file.exe");
    RunGet(cli, rec);
    EXPECT_EQ(cli.DocName(), "file.htm");
}

class HttpProxy : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(proxy_.StartScripted("carol:pr0xy")); }
    httptest::TPeerProcess proxy_;
};

TEST_F(HttpProxy, RequestNamesTheWholeUrlAndAuthenticatesToTheProxy)
{
    THttpCli cli;
    TRecorder rec;
    cli.Proxy = "127.0.0.1";
    cli.ProxyPort = std::to_string(proxy_.Port());
    cli.ProxyUsername = "carol";
    cli.ProxyPassword = "pr0xy";
    cli.URL = "http://origin.invalid:81/echo/a";
    RunGet(cli, rec);
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(rec.body, "GET http://origin.invalid:81/echo/a HTTP/1.0\r\n"
                        "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
                        "User-Agent: Mozilla/3.0 (compatible)\r\n"
                        "Host: origin.invalid\r\n"
                        "Proxy-Authorization: Basic Y2Fyb2w6cHIweHk=\r\n"
                        "\r\n");
    EXPECT_EQ(cli.DocName(), "a");
}

TEST_F(HttpProxy, ProxyGivenAsUrlAndRedirectionThroughTheProxy)
{
    THttpCli cli;
    TRecorder rec;
    cli.Proxy = "http://127.0.0.1:" + std::to_string(proxy_.Port());
    cli.ProxyPort = "1"; // the port in Proxy wins
    cli.ProxyUsername = "carol";
    cli.ProxyPassword = "pr0xy";
    cli.URL = "http://origin.invalid:81/redir/2";
    RunGet(cli, rec);
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(rec.body, "arrived");
    EXPECT_EQ(rec.locationChanges, 2);
    EXPECT_EQ(cli.Location(), "http://origin.invalid:81/redir/0");
}

TEST_F(HttpProxy, AbsoluteRedirectionKeepsTheProxyAsPeer)
{
    THttpCli cli;
    TRecorder rec;
    cli.Proxy = "127.0.0.1:" + std::to_string(proxy_.Port());
    cli.ProxyUsername = "carol";
    cli.ProxyPassword = "pr0xy";
    cli.URL = "http://origin.invalid/absredir";
    RunGet(cli, rec);
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(rec.locationChanges, 1);
    // The new URL's port goes into the request, not into the connection.
    const std::string target = "http://127.0.0.1:" + std::to_string(proxy_.Port()) + "/echo/abs";
    EXPECT_EQ(cli.Location(), target);
    EXPECT_EQ(rec.body.rfind("GET " + target + " HTTP/1.0\r\n", 0), 0u) << rec.body;
    EXPECT_NE(rec.body.find("\r\nHost: 127.0.0.1\r\n"), std::string::npos) << rec.body;
}

TEST_F(HttpProxy, WrongProxyCredentialsRaise407)
{
    THttpCli cli;
    cli.Proxy = "127.0.0.1";
    cli.ProxyPort = std::to_string(proxy_.Port());
    cli.URL = "http://origin.invalid/echo";
    try {
        cli.Get();
        FAIL() << "the proxy's refusal passed";
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode(), 407);
        EXPECT_EQ(e.Message(), "Proxy Authentication Required");
    }
}

} // namespace
