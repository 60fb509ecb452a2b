// The sample content server's post upload: account checks and what it stores.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/content_server/content_server.h"
#include "app/package_generator/sample_content.h"
#include "engine/io/http/curl_http_client.h"

namespace {

class ContentServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() / ("orbisnap-server-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root_);
        tools::WriteSampleContent(root_);
        tools::ContentServer::Options options;
        options.root = root_;
        options.log = [this](const std::string& line) { log_ += line + "\n"; };
        server_ = std::make_unique<tools::ContentServer>(options);
        server_->Start();
    }
    void TearDown() override {
        server_.reset();
        std::filesystem::remove_all(root_);
    }
    nlohmann::json Post(const std::string& email, const std::string& password, const std::string& image,
            const std::string& text, long* status = nullptr) {
        auto request = http_.PostForm(server_->BaseAddress() + "/openapi/1/addpost",
                {{"tbMember_Email", email}, {"tbMember_UserPassword", password}, {"image", image},
                        {"text", text}, {"tokenEnwId", "enw-1001"}});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!request->isDone() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (status) *status = request->responseCode();
        return nlohmann::json::parse(request->text(), nullptr, false);
    }
    std::vector<std::filesystem::path> Stored() const {
        std::vector<std::filesystem::path> files;
        const auto folder = root_ / "data" / "posts" / "u-1001";
        if (!std::filesystem::exists(folder)) return files;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }

    // A JPEG signature and a few bytes, base64 ("/9j/" starts every JPEG in base64).
    static constexpr const char* JPEG = "data:image/png;base64,/9j/4AAQSkZJRgABAQ==";
    std::filesystem::path root_;
    std::unique_ptr<tools::ContentServer> server_;
    std::string log_;
    engine::io::CurlHttpClient http_;
};

TEST_F(ContentServerTest, AnAcceptedPostStoresThePictureAndTheCaption) {
    const nlohmann::json answer = Post(tools::DEMO_EMAIL, tools::DEMO_PASSWORD, JPEG, "Lamp & light");
    EXPECT_EQ(answer.value("result", false), true) << answer.dump();
    const auto files = Stored();
    ASSERT_EQ(files.size(), 2u);
    const auto& picture = files[0].extension() == ".jpg" ? files[0] : files[1];
    const auto& note = files[0].extension() == ".json" ? files[0] : files[1];
    EXPECT_EQ(picture.extension(), ".jpg");
    EXPECT_EQ(std::filesystem::file_size(picture), 13u);
    const nlohmann::json stored = nlohmann::json::parse(std::ifstream(note));
    EXPECT_EQ(stored["text"], "Lamp & light");
    EXPECT_EQ(stored["tokenEnwId"], "enw-1001");
    EXPECT_EQ(log_.find(tools::DEMO_PASSWORD), std::string::npos) << log_;
}

TEST_F(ContentServerTest, RefusedAccountsStoreNothing) {
    struct Case {
        const char* email;
        const char* password;
        const char* message;
    };
    for (const Case c : {Case{tools::DEMO_EMAIL, "wrong", "invalid e-mail or password"},
                 Case{tools::NOPOST_EMAIL, tools::NOPOST_PASSWORD, "account may not post"},
                 Case{tools::SUSPENDED_EMAIL, tools::SUSPENDED_PASSWORD, "account suspended"}}) {
        SCOPED_TRACE(c.email);
        const nlohmann::json answer = Post(c.email, c.password, JPEG, "x");
        EXPECT_EQ(answer.value("result", true), false);
        EXPECT_EQ(answer.value("message", ""), c.message);
    }
    EXPECT_TRUE(Stored().empty());
}

TEST_F(ContentServerTest, PicturesThatAreNotBase64DataAreRefused) {
    for (const char* image : {"", "https://example.org/a.jpg", "data:image/png;base64,***", "data:image/png;base64,"}) {
        SCOPED_TRACE(image);
        long status = 0;
        const nlohmann::json answer = Post(tools::DEMO_EMAIL, tools::DEMO_PASSWORD, image, "x", &status);
        EXPECT_EQ(status, 400);
        EXPECT_EQ(answer.value("result", true), false);
    }
    EXPECT_TRUE(Stored().empty());
}

TEST_F(ContentServerTest, AccountsFileHoldsSaltedHashesOnly) {
    std::ifstream in(root_ / "accounts.json");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    for (const char* password : {tools::DEMO_PASSWORD, tools::SUSPENDED_PASSWORD, tools::NOPOST_PASSWORD}) {
        EXPECT_EQ(text.find(password), std::string::npos) << password;
    }
    EXPECT_NE(text.find("$argon2id$"), std::string::npos);
}

TEST_F(ContentServerTest, PathsOutsideTheServedFoldersAreNotServed) {
    for (const std::string path : {"/accounts.json", "/media/../accounts.json", "/packages/%2e%2e/accounts.json",
                 "/download/json/../../accounts.json"}) {
        SCOPED_TRACE(path);
        auto request = http_.Get(server_->BaseAddress() + path);
        while (!request->isDone()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(request->text().find("passwordHash"), std::string::npos);
    }
}

}  // namespace
