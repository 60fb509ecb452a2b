// Tests for model file bytes: a regular file is mapped, other files are read, and both load
// the same model as bytes in memory; missing and oversized files fail cleanly.

#include "engine/tflite/model/model_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/tflite/model/model.h"
#include "engine/tflite/testing/model_builder.h"

namespace engine::tflite {
namespace {

// Tensors are numbered in the order they are added: input 0, weights 1, output 2. The mapping test
// relies on this when it reads tensors[1], whose four floats take 16 bytes.
std::vector<uint8_t> SmallModel() {
    testing::ModelBuilder b;
    const int in = b.AddTensor(ElementType::FLOAT32, {1, 4}, "input");
    const int w = b.AddConstant<float>({1, 4}, {1, 2, 3, 4}, "weights");
    const int out = b.AddTensor(ElementType::FLOAT32, {1, 4}, "output");
    b.AddOperator(BuiltinOperator::ADD, {in, w}, {out});
    b.SetInputs({in});
    b.SetOutputs({out});
    return b.Build();
}

class ModelFileTest : public ::testing::Test {
protected:
    // The process id in the folder name keeps test processes that run at the same time out of each
    // other's files. bytes_ stays in memory as the reference that the opened files are compared
    // with.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
                ("orbisnap_model_file_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "model.tflite").string();
        bytes_ = SmallModel();
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before a test opens it.
        std::ofstream(path_, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes_.data()),
                        static_cast<std::streamsize>(bytes_.size()));
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
    std::string path_;
    std::vector<uint8_t> bytes_;
};

TEST_F(ModelFileTest, MapsARegularFileAndLoadsItsModel) {
    auto file = ModelFile::Open(path_);
    ASSERT_TRUE(file.ok()) << file.status().message();
    EXPECT_TRUE((*file)->mapped());
    ASSERT_EQ(std::vector<uint8_t>((*file)->bytes().begin(), (*file)->bytes().end()), bytes_);
    auto model = Model::LoadFile(*file);
    ASSERT_TRUE(model.ok()) << model.status().message();
    // The model must refer to this very ModelFile object, so the bytes its tensors view belong to
    // the file opened above.
    EXPECT_EQ((*model)->file(), file->get());
    const TensorSpec& weights = (*model)->subgraphs()[0].tensors[1];
    ASSERT_EQ(weights.data.size(), 16u);
    // Dropping the resident pages keeps the bytes readable (they come back from the file).
    (*file)->DropResidentPages();
    // Byte offset 4 is the second of the floats {1, 2, 3, 4}, hence 2. Copying with memcpy makes
    // no assumption about the alignment of the data.
    float second = 0;
    std::memcpy(&second, weights.data.data() + 4, 4);
    EXPECT_EQ(second, 2.0f);
}

TEST_F(ModelFileTest, ReadsAFileThatCannotBeMapped) {
    const std::string fifo = (dir_ / "model.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a fifo blocks until the other end is opened too, so the writer needs its own thread.
    // It captures locals by reference and has to be joined before they go out of scope.
    std::thread writer([&] {
        std::ofstream(fifo, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes_.data()),
                        static_cast<std::streamsize>(bytes_.size()));
    });
    auto file = ModelFile::Open(fifo);
    writer.join();
    ASSERT_TRUE(file.ok()) << file.status().message();
    EXPECT_FALSE((*file)->mapped());
    EXPECT_EQ(std::vector<uint8_t>((*file)->bytes().begin(), (*file)->bytes().end()), bytes_);
    EXPECT_TRUE(Model::LoadFile(*file).ok());
}

TEST_F(ModelFileTest, RefusesMissingOversizedAndMalformedFiles) {
    auto missing = ModelFile::Open((dir_ / "absent.tflite").string());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.status().code(), StatusCode::NOT_FOUND);
    // The limit is one byte below the file size, the smallest excess that has to be refused.
    auto oversized = ModelFile::Open(path_, bytes_.size() - 1);
    ASSERT_FALSE(oversized.ok());
    EXPECT_EQ(oversized.status().code(), StatusCode::INVALID_ARGUMENT);
    // A truncated file maps fine and is refused by the loader's checks.
    std::filesystem::resize_file(path_, bytes_.size() / 2);
    auto truncated = ModelFile::Open(path_);
    ASSERT_TRUE(truncated.ok());
    EXPECT_FALSE(Model::LoadFile(*truncated).ok());
    // A null file gives a failed result, not a crash.
    EXPECT_FALSE(Model::LoadFile(nullptr).ok());
}

}  // namespace
}  // namespace engine::tflite
