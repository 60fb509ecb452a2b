// Tests of the GPU picture-to-tensor converter: direct sources, normalisation and the requests
// it refuses.
#include "engine/gfx/gpu_image_to_tensor_converter.h"

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/gfx/headless_device.h"

namespace engine::gfx {
namespace {

using platform::ImageToTensorRequest;
using platform::TensorBuffer;
using platform::gfx::TextureDesc;
using platform::gfx::TextureHandle;

// Feeds tiny pictures with known bytes to the converter and checks the numbers that land in a
// plain CPU tensor. The fixture borrows the shared device, makes a new converter for each test and
// remembers every texture made by Picture() so that TearDown can destroy it. Direct() wraps such a
// texture in a request that the converter accepts, and the refusal test then spoils one property
// at a time.
class GpuImageToTensorConverterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp with device_ still null. The test body is then not run but
        // TearDown is, which copes because there is no converter and the texture list is empty.
        SKIP_IF_NO_GPU();
        device_ = testsupport::SharedHeadlessDevice().device.get();
        device_->MakeCurrent();
        converter_ = std::make_unique<GpuImageToTensorConverter>(*device_, *device_, *device_);
    }
    void TearDown() override {
        // The converter goes first, while the device it was built on and the textures it has read
        // still exist.
        converter_.reset();
        for (TextureHandle texture : pictures_) device_->DestroyTexture(texture);
    }

    // A 2 × 2 picture (rows bottom to top): red 0, 51, 102, 153 and green 255 everywhere.
    TextureHandle Picture() {
        TextureDesc desc = TextureDesc::Texture(2, 2);
        desc.filter = platform::gfx::FilterMode::POINT;
        const std::vector<std::uint8_t> pixels = {
                0, 255, 0, 255, 51, 255, 0, 255, 102, 255, 0, 255, 153, 255, 0, 255};
        TextureHandle texture = device_->CreateTexture(desc);
        device_->WritePixels(texture, std::as_bytes(std::span(pixels)));
        pictures_.push_back(texture);
        return texture;
    }
    // Two channels ask for red and green, so a matching tensor has 2 * 2 * 2 = 8 elements,
    // interleaved per pixel.
    ImageToTensorRequest Direct(TextureHandle source) {
        ImageToTensorRequest request;
        request.source = source;
        request.width = 2;
        request.height = 2;
        request.channels = 2;
        request.direct = true;
        return request;
    }

    engine::gfx::gl::GlDevice* device_ = nullptr;
    std::unique_ptr<GpuImageToTensorConverter> converter_;
    std::vector<TextureHandle> pictures_;
};

TEST_F(GpuImageToTensorConverterTest, DirectSourcesAreReadAsTheyAreAndNeverDrawn) {
    // No expected value is negative, so an element left unwritten would still show -1 and fail.
    std::vector<float> tensor(8, -1.0f);
    converter_->Convert(Direct(Picture()), TensorBuffer::Of(std::span(tensor)));
    // Row 0 is the picture's top row.
    const std::vector<float> expected = {
            102 / 255.0f, 1.0f, 153 / 255.0f, 1.0f, 0.0f, 1.0f, 51 / 255.0f, 1.0f};
    for (std::size_t i = 0; i < tensor.size(); ++i) EXPECT_FLOAT_EQ(tensor[i], expected[i]) << i;
    EXPECT_FALSE(converter_->LastPicture().valid()) << "nothing was drawn";
}

TEST_F(GpuImageToTensorConverterTest, FloatTensorsAreScaledAndOffset) {
    ImageToTensorRequest request = Direct(Picture());
    request.scale = 2.0f;
    request.offset = -1.0f;
    std::vector<float> tensor(8);
    converter_->Convert(request, TensorBuffer::Of(std::span(tensor)));
    // Red 102 is 0.4 after division by 255, then 0.4 * 2 - 1 = -0.2: the scale is applied before
    // the offset.
    EXPECT_FLOAT_EQ(tensor[0], 102 / 255.0f * 2.0f - 1.0f);
    EXPECT_FLOAT_EQ(tensor[1], 1.0f) << "green 255 becomes 1";
    // Element 4 is the red value of the first pixel in the second tensor row, which is the
    // picture's bottom row.
    EXPECT_FLOAT_EQ(tensor[4], -1.0f) << "red 0 becomes -1";
}

TEST_F(GpuImageToTensorConverterTest, BadRequestsAreRefused) {
    std::vector<float> floats(8);
    std::vector<std::uint8_t> bytes(8);
    ImageToTensorRequest wrongSize = Direct(Picture());
    // A direct source is 2 pixels wide, so a width of 4 does not match it; it would also need 16
    // elements where the tensor has 8.
    wrongSize.width = 4;
    EXPECT_THROW(converter_->Convert(wrongSize, TensorBuffer::Of(std::span(floats))),
            std::invalid_argument);
    ImageToTensorRequest normalisedBytes = Direct(Picture());
    // Byte tensors take the picture's bytes as they are, so a scale is refused for them although
    // float tensors accept one.
    normalisedBytes.scale = 0.5f;
    EXPECT_THROW(converter_->Convert(normalisedBytes, TensorBuffer::Of(std::span(bytes))),
            std::invalid_argument);
    ImageToTensorRequest fiveChannels = Direct(Picture());
    fiveChannels.channels = 5;
    EXPECT_THROW(converter_->Convert(fiveChannels, TensorBuffer::Of(std::span(floats))),
            std::invalid_argument);
    // One element short of the eight that the request needs.
    std::vector<float> tooSmall(7);
    EXPECT_THROW(converter_->Convert(Direct(Picture()), TensorBuffer::Of(std::span(tooSmall))),
            std::invalid_argument);
    // The same requests go through when they fit.
    converter_->Convert(Direct(Picture()), TensorBuffer::Of(std::span(bytes)));
    // Bytes arrive without division by 255, again with the top row first: red 102 leads and the
    // last pixel's green 255 ends the tensor.
    EXPECT_EQ(bytes[0], 102);
    EXPECT_EQ(bytes[7], 255);
}

}  // namespace
}  // namespace engine::gfx
