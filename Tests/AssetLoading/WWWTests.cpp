// Web requests against a loopback server the test starts (python3's
// http.server, plain and with a self-signed certificate) and file:// URLs:
// headers, statuses, redirects, posts, cancelling, proxies, and bundles
// unpacked while they download.

#include "Runtime/AssetLoading/AssetBundles/AssetBundleLoading.h"
#include "Runtime/AssetLoading/WWW/WWW.h"
#include "Runtime/AssetLoading/WebStream/WebStream.h"
#include "Runtime/CoreServices/Strings/EngineVersion.h"
#include "Tests/AssetLoading/WebServer/ExpectBundleAsset.h"
#include "Tests/AssetLoading/WebServer/LoopbackServer.h"
#include "Tests/ObjectModel/TestSupport/LoadingFixture.h"
#include "Tests/TestSupport/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace
{
class WWWTest : public LoadingTest
{
protected:
    void SetUp() override
    {
        LoadingTest::SetUp();
        m_Server = StartFileServer(m_Folder.Path());
        ASSERT_GT(m_Server->Port(), 0);
    }
    void TearDown() override
    {
        m_Server.reset();
        StopAllWebStreams();
        LoadingTest::TearDown();
    }

    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_Server->Port()) + path;
    }

    // Waits for the request the way a frame loop does, a few seconds at most.
    static void Finish(WWW& request)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!request.IsDone() && std::chrono::steady_clock::now() < giveUp)
        {
            UpdateWebStreams();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(request.IsDone());
    }

    static std::string Body(WWW& request)
    {
        const std::uint8_t* data = request.GetData();
        return std::string(reinterpret_cast<const char*>(data), request.GetSize());
    }

    std::unique_ptr<LoopbackServer> m_Server;
};

struct WWWReleased
{
    void operator()(WWW* request) const { request->Release(); }
};
typedef std::unique_ptr<WWW, WWWReleased> Request;

Request Get(const std::string& url, const WWW::Headers& headers = {})
{
    return Request(WWW::Create(url.c_str(), nullptr, -1, headers));
}
} // namespace

TEST_F(WWWTest, HeadersArriveSortedByNameWithTheEngineVersionOverHttpOnly)
{
    Request request = Get(Url("/headers"), {{"Zeta", "last"}, {"Alpha", "first"}, {"Middle", "m"}});
    Finish(*request);
    EXPECT_EQ(request->GetError(), "");
    const std::string body = Body(*request);
    const size_t alpha = body.find("Alpha: first\n");
    const size_t middle = body.find("Middle: m\n");
    const size_t version = body.find(std::string("X-Zarvo-Version: ") + kZarvoEngineVersion + "\n");
    const size_t zeta = body.find("Zeta: last\n");
    ASSERT_NE(alpha, std::string::npos) << body;
    EXPECT_LT(alpha, middle) << body;
    EXPECT_LT(middle, version) << body;
    EXPECT_LT(version, zeta) << body;
    EXPECT_EQ(request->GetProgress(), 1.0f);
    EXPECT_NE(request->GetResponseHeaders().find("HTTP/1.1 200 OK\r\n\r\n"), std::string::npos);

    // A file:// URL carries no headers at all; it may be read before it is done.
    const std::string path = m_Folder / "plain.txt";
    std::ofstream(path) << "plain text";
    Request file = Get("file://" + path);
    EXPECT_TRUE(file->HasDownloadedOrMayBlock());
    EXPECT_EQ(Body(*file), "plain text");
    EXPECT_EQ(file->GetWebStream(), nullptr);
}

TEST_F(WWWTest, TheFinalResponseDecidesTheError)
{
    struct Case
    {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {"/status/404", "404 Not Found\r"},
        {"/status/500", "500 Internal Server Error\r"},
        {"/redirect/status/404", "404 Not Found\r"},
        {"/redirect/headers", ""},
        {"/no-length", ""},
        {"/slow", ""},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.path);
        Request request = Get(Url(test.path));
        Finish(*request);
        EXPECT_EQ(request->GetError(), test.error);
    }
    Request longBody = Get(Url("/no-length"));
    Finish(*longBody);
    EXPECT_EQ(longBody->GetSize(), 70000u);

    // Redirects lead to http and https only.
    Request toFile = Get(Url("/redirect-to?file:///etc/hostname"));
    Finish(*toFile);
    EXPECT_NE(toFile->GetError(), "");
    EXPECT_EQ(toFile->GetPartialSize(), 0u);
}

TEST_F(WWWTest, PostsAndCancels)
{
    const std::string sent = "name=value&more=1";
    Request post(WWW::Create(Url("/echo").c_str(), reinterpret_cast<const std::uint8_t*>(sent.data()),
                             static_cast<int>(sent.size()), {}));
    Finish(*post);
    EXPECT_EQ(post->GetError(), "");
    EXPECT_EQ(Body(*post), sent);

    Request empty(WWW::Create(Url("/echo").c_str(), reinterpret_cast<const std::uint8_t*>(""), 0, {}));
    EXPECT_TRUE(empty->IsDone());
    EXPECT_EQ(empty->GetProgress(), 1.0f);
    EXPECT_EQ(empty->GetError(),
              "Error when creating request. POST request with a zero-sized post buffer is not supported.");

    Request done = Get(Url("/headers"));
    Finish(*done);
    done->Cancel();
    EXPECT_EQ(done->GetError(), "WWW request was cancelled");

    Request slow = Get(Url("/slow"));
    slow->Cancel();
    Finish(*slow);
    EXPECT_EQ(slow->GetError(), "WWW request was cancelled");
}

TEST_F(WWWTest, ProxiesComeFromTheEnvironmentAndTheirPasswordsStayOutOfTheLog)
{
    const std::string proxy = "http://pilot:secret@127.0.0.1:" + std::to_string(m_Server->Port());
    setenv("ZARVO_PROXYSERVER", proxy.c_str(), 1);
    ConsoleCapture console;
    Request request = Get("http://zarvo.invalid/headers");
    Finish(*request);
    const std::string printed = console.Stop();
    unsetenv("ZARVO_PROXYSERVER");
    EXPECT_NE(printed.find("Setting to: http://****:****@127.0.0.1:"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("secret"), std::string::npos) << printed;
    EXPECT_EQ(request->GetError(), "");
    EXPECT_NE(request->GetResponseHeaders().find("X-Proxied: yes"), std::string::npos);

    // The desktop's proxy: http_proxy, reported the way a per-protocol list names it.
    setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(m_Server->Port())).c_str(), 1);
    Request desktop = Get("http://zarvo.invalid/headers");
    Finish(*desktop);
    unsetenv("http_proxy");
    EXPECT_NE(desktop->GetResponseHeaders().find("X-Proxied: yes"), std::string::npos);
    EXPECT_EQ(MaskProxyCredentials("proxy.example:3128"), "proxy.example:3128");
    EXPECT_EQ(MaskProxyCredentials("user@proxy.example"), "****@proxy.example");
}

TEST_F(WWWTest, ASelfSignedServerIsRefused)
{
    const std::string cert = m_Folder / "cert.pem";
    const std::string key = m_Folder / "key.pem";
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
                                key + " -out " + cert + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    LoopbackServer tls({"--tls", cert, key});
    ASSERT_GT(tls.Port(), 0);
    Request request = Get("https://127.0.0.1:" + std::to_string(tls.Port()) + "/headers");
    Finish(*request);
    EXPECT_NE(request->GetError().find("SSL certificate problem: self-signed certificate"), std::string::npos)
        << request->GetError();
    EXPECT_FALSE(request->HasDownloadedOrMayBlock());
}

TEST_F(WWWTest, BundlesUnpackWhileTheyDownloadAndDamagedOnesNameTheirUrl)
{
    databuilder::DataBuilder builder;
    builder.AddFile("CAB-ships");
    ASSERT_TRUE(builder.LoadAssetBundleDescription({{"path", "ships.zarvo3d"},
                                                    {"compressed", true},
                                                    {"files", {"CAB-ships"}},
                                                    {"assets", {{"Ships/Cutter", "@Cutter"}}}}));
    builder.AddObject("CAB-ships", "Cutter", "GameObject", {{"m_Name", "Cutter"}});
    builder.AddObject("CAB-ships", "cutterTransform", "Transform", {{"m_GameObject", "@Cutter"}});
    builder.SetFields(*builder.FindObject("Cutter"), {{"m_Component", {{4, "@cutterTransform"}}}});
    std::vector<UInt8> bytes;
    ASSERT_TRUE(builder.BuildAssetBundle("ships.zarvo3d", bytes)) << builder.GetErrorText();
    auto write = [&](const std::string& name, const std::vector<UInt8>& content) {
        std::ofstream(m_Folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    };
    write("ships.zarvo3d", bytes);
    std::vector<UInt8> damaged = bytes;
    damaged.resize(damaged.size() - 40);
    write("cut.zarvo3d", damaged);

    for (const std::string& url : {Url("/files/ships.zarvo3d"), "file://" + (m_Folder / "ships.zarvo3d")})
    {
        SCOPED_TRACE(url);
        Request request = Get(url);
        Finish(*request);
        ASSERT_EQ(request->GetError(), "");
        ASSERT_NE(request->GetWebStream(), nullptr);
        EXPECT_EQ(request->GetSize(), bytes.size());
        AssetBundle* bundle = CreateAssetBundleFromWebStream(request->GetWebStream(), request->GetUrl(), true);
        ExpectBundleAsset(bundle, "ships/cutter", "Cutter");
        if (bundle)
            UnloadAssetBundle(*bundle, true);
    }

    // Cancelled while its stream unpacks: the stream ends short and nothing waits for it.
    Request cancelled = Get(Url("/slow-files/ships.zarvo3d"));
    while (!cancelled->GetWebStream() && !cancelled->IsDownloadDone())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancelled->Cancel();
    cancelled->BlockUntilDone();
    EXPECT_TRUE(cancelled->IsDone());
    EXPECT_EQ(cancelled->GetError(), "WWW request was cancelled");

    Request cut = Get(Url("/files/cut.zarvo3d"));
    Finish(*cut);
    EXPECT_EQ(cut->GetError(), "Bad file length. URL: " + Url("/files/cut.zarvo3d"));
    EXPECT_EQ(CreateAssetBundleFromWebStream(cut->GetWebStream(), cut->GetUrl(), true), nullptr);
}
