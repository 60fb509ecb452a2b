// ORB + RANSAC homography to find the picture; pyramidal Lucas-Kanade to follow it.
#include "engine/ar/image_tracker.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/flann.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace engine::ar {

struct ImageTracker::State {
    cv::Ptr<cv::ORB> targetOrb;
    cv::Ptr<cv::ORB> frameOrb;
    // Locality-sensitive hashing over the reference's binary descriptors: a search costs a few
    // hash probes instead of a comparison with every reference feature.
    cv::Ptr<cv::FlannBasedMatcher> matcher;
    int targetWidth = 0;
    int targetHeight = 0;
    // Reference features in reference-picture pixels.
    std::vector<cv::Point2f> targetPoints;
    cv::Mat targetDescriptors;
    // The reference at halving sizes, and corner-like points on it (reference pixels) that every
    // found picture is aligned on, so that no error builds up from frame to frame.
    std::vector<cv::Mat> targetPyramid;
    std::vector<cv::Point2f> anchors;

    // Followed points: where they are on the reference, and in the last frame.
    std::vector<cv::Point2f> followedTarget;
    std::vector<cv::Point2f> followedFrame;
    // Optical-flow pyramids of the last frame and of this one.
    std::vector<cv::Mat> previousPyramid;
    std::vector<cv::Mat> currentPyramid;
    cv::Size previousSize;
    cv::Mat detectionFrame;
    cv::Matx33d homography;  // reference pixels → frame pixels
    bool tracking = false;

    // Scratch reused from frame to frame.
    std::vector<cv::Point2f> nextPoints;
    std::vector<uchar> flowStatus;
    std::vector<float> flowError;
    cv::Mat warped;
    std::vector<cv::Point2f> anchorGuess;
};

namespace {

// Optical flow between frames: window side and pyramid levels above the frame.
constexpr int FLOW_WINDOW = 21;
constexpr int FLOW_LEVELS = 3;

cv::Mat Wrap(const GrayImage& image) {
    return cv::Mat(image.height, image.width, CV_8UC1,
            const_cast<std::uint8_t*>(image.pixels.data()), static_cast<size_t>(image.stride));
}

bool IsUsable(const GrayImage& image) {
    return image.width > 0 && image.height > 0 && image.stride >= image.width &&
            image.pixels.size() >= static_cast<size_t>(image.stride) * (image.height - 1) +
                    static_cast<size_t>(image.width);
}

std::array<glm::vec2, 4> ProjectCorners(const cv::Matx33d& h, int width, int height) {
    const cv::Point2d corners[4] = {{0, 0}, {static_cast<double>(width), 0},
            {static_cast<double>(width), static_cast<double>(height)},
            {0, static_cast<double>(height)}};
    std::array<glm::vec2, 4> out{};
    for (int i = 0; i < 4; ++i) {
        const cv::Vec3d p = h * cv::Vec3d(corners[i].x, corners[i].y, 1.0);
        out[static_cast<size_t>(i)] = {
                static_cast<float>(p[0] / p[2]), static_cast<float>(p[1] / p[2])};
    }
    return out;
}

// A found picture shows as a convex quadrilateral of some size, wound like the reference, with
// every corner in front of the camera.
bool IsPlausible(
        const cv::Matx33d& h, int targetWidth, int targetHeight, int frameWidth, int frameHeight) {
    const cv::Point2d corners[4] = {{0, 0}, {static_cast<double>(targetWidth), 0},
            {static_cast<double>(targetWidth), static_cast<double>(targetHeight)},
            {0, static_cast<double>(targetHeight)}};
    for (const cv::Point2d& c : corners) {
        if (!((h * cv::Vec3d(c.x, c.y, 1.0))[2] > 0.0)) return false;
    }
    const std::array<glm::vec2, 4> q = ProjectCorners(h, targetWidth, targetHeight);
    double area = 0.0;
    for (size_t i = 0; i < 4; ++i) {
        const glm::vec2 a = q[i], b = q[(i + 1) % 4], c = q[(i + 2) % 4];
        const double cross = static_cast<double>(b.x - a.x) * (c.y - b.y) -
                static_cast<double>(b.y - a.y) * (c.x - b.x);
        if (!(cross > 0.0)) return false;  // image y is down: clockwise on screen is positive
        if (glm::length(b - a) < 8.0f) return false;
        area += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
    }
    const double frameArea = static_cast<double>(frameWidth) * frameHeight;
    area *= 0.5;
    return area > 1e-3 * frameArea && area < 16.0 * frameArea;
}

int CountInliers(const std::vector<uchar>& mask) {
    return static_cast<int>(std::count(mask.begin(), mask.end(), uchar{1}));
}

// Fits the reference → frame homography to the point pairs. A plausible fit with at least
// `minInliers` inliers becomes the current homography, and its inliers the followed points.
std::optional<TrackedPicture> AdoptHomography(ImageTracker::State& s,
        const std::vector<cv::Point2f>& from, const std::vector<cv::Point2f>& to, int minInliers,
        double threshold, int iterations, const GrayImage& frame) {
    if (static_cast<int>(from.size()) < minInliers) return std::nullopt;
    std::vector<uchar> inlierMask;
    const cv::Mat h =
            cv::findHomography(from, to, cv::RANSAC, threshold, inlierMask, iterations, 0.995);
    if (h.empty()) return std::nullopt;
    const int inliers = CountInliers(inlierMask);
    const cv::Matx33d homography(h);
    if (inliers < minInliers ||
            !IsPlausible(homography, s.targetWidth, s.targetHeight, frame.width, frame.height)) {
        return std::nullopt;
    }
    s.homography = homography;
    s.followedTarget.clear();
    s.followedFrame.clear();
    for (size_t i = 0; i < inlierMask.size(); ++i) {
        if (!inlierMask[i]) continue;
        s.followedTarget.push_back(from[i]);
        s.followedFrame.push_back(to[i]);
    }
    TrackedPicture picture;
    picture.inliers = inliers;
    return picture;
}

// Aligns the reference on the frame where `h` says it is: the reference is drawn into the
// frame's geometry (from the pyramid level nearest the size it shows at) and optical flow from
// that drawing to the frame moves every anchor to where it really is. Anchors keep their exact
// reference coordinates, so the refined homography carries no error of earlier frames.
// Returns the inliers of the refined homography (0 = not refined).
int AlignOnAnchors(ImageTracker::State& s, const cv::Mat& frame, double ransacThreshold,
        cv::Matx33d& h, std::vector<cv::Point2f>& alignedTarget,
        std::vector<cv::Point2f>& alignedFrame) {
    if (s.anchors.size() < 8) return 0;
    const std::array<glm::vec2, 4> q = ProjectCorners(h, s.targetWidth, s.targetHeight);
    float x0 = q[0].x, x1 = q[0].x, y0 = q[0].y, y1 = q[0].y;
    for (const glm::vec2& c : q) {
        x0 = std::min(x0, c.x), x1 = std::max(x1, c.x), y0 = std::min(y0, c.y),
        y1 = std::max(y1, c.y);
    }
    const int margin = 24;
    const cv::Rect roi = cv::Rect(cvFloor(x0) - margin, cvFloor(y0) - margin,
                                 cvCeil(x1 - x0) + 2 * margin, cvCeil(y1 - y0) + 2 * margin) &
            cv::Rect(0, 0, frame.cols, frame.rows);
    if (roi.width < 16 || roi.height < 16) return 0;
    // Pyramid level whose size is closest to (not below) what the frame shows.
    const double shown = std::sqrt(std::max(1.0, (x1 - x0) * static_cast<double>(y1 - y0)));
    const double full = std::sqrt(static_cast<double>(s.targetWidth) * s.targetHeight);
    size_t level = 0;
    while (level + 1 < s.targetPyramid.size() && full / std::pow(2.0, level + 1) >= shown) ++level;
    const cv::Mat& source = s.targetPyramid[level];
    const double down = static_cast<double>(source.cols) / s.targetWidth;
    const cv::Matx33d toLevel(1.0 / down, 0, 0, 0, 1.0 / down, 0, 0, 0, 1);
    const cv::Matx33d toRoi(1, 0, -roi.x, 0, 1, -roi.y, 0, 0, 1);
    cv::warpPerspective(source, s.warped, toRoi * h * toLevel, roi.size(), cv::INTER_LINEAR,
            cv::BORDER_CONSTANT, cv::Scalar(0));
    s.anchorGuess.clear();
    std::vector<cv::Point2f> anchorTarget;
    const cv::Matx33d toRoiH = toRoi * h;
    for (const cv::Point2f& a : s.anchors) {
        const cv::Vec3d p = toRoiH * cv::Vec3d(a.x, a.y, 1.0);
        const cv::Point2f g(static_cast<float>(p[0] / p[2]), static_cast<float>(p[1] / p[2]));
        if (g.x < 8 || g.y < 8 || g.x > roi.width - 9 || g.y > roi.height - 9) continue;
        s.anchorGuess.push_back(g);
        anchorTarget.push_back(a);
    }
    if (s.anchorGuess.size() < 8) return 0;
    cv::calcOpticalFlowPyrLK(s.warped, frame(roi), s.anchorGuess, s.nextPoints, s.flowStatus,
            s.flowError, cv::Size(15, 15), 2,
            cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10, 0.01));
    std::vector<cv::Point2f> from, to;
    for (size_t i = 0; i < s.flowStatus.size(); ++i) {
        if (!s.flowStatus[i]) continue;
        from.push_back(anchorTarget[i]);
        to.emplace_back(s.nextPoints[i].x + static_cast<float>(roi.x),
                s.nextPoints[i].y + static_cast<float>(roi.y));
    }
    if (from.size() < 8) return 0;
    std::vector<uchar> mask;
    const cv::Mat refined =
            cv::findHomography(from, to, cv::RANSAC, ransacThreshold, mask, 500, 0.995);
    if (refined.empty()) return 0;
    const int inliers = CountInliers(mask);
    if (inliers < 8) return 0;
    h = cv::Matx33d(refined);
    alignedTarget.clear();
    alignedFrame.clear();
    for (size_t i = 0; i < mask.size(); ++i) {
        if (!mask[i]) continue;
        alignedTarget.push_back(from[i]);
        alignedFrame.push_back(to[i]);
    }
    return inliers;
}

}  // namespace

Expected<std::unique_ptr<ImageTracker>> ImageTracker::Create(
        const GrayImage& target, float widthMetres, const Options& options) {
    if (!IsUsable(target)) return InvalidArgument("failed to add the picture: it is empty");
    if (!(widthMetres > 0.0f) || !std::isfinite(widthMetres)) {
        return InvalidArgument("failed to add the picture: its width must be above 0 m");
    }
    auto state = std::make_unique<State>();
    state->targetWidth = target.width;
    state->targetHeight = target.height;
    const double scale = std::min(1.0,
            static_cast<double>(options.targetMaxSide) / std::max(target.width, target.height));
    cv::Mat reference = Wrap(target);
    if (scale < 1.0) cv::resize(reference, reference, cv::Size(), scale, scale, cv::INTER_AREA);
    // Twelve levels reach a seventh of the size: a picture far away at half-size detection.
    state->targetOrb = cv::ORB::create(options.targetFeatures, 1.2f, 12);
    state->frameOrb = cv::ORB::create(options.frameFeatures, 1.2f, 6);
    std::vector<cv::KeyPoint> keypoints;
    state->targetOrb->detectAndCompute(
            reference, cv::noArray(), keypoints, state->targetDescriptors);
    if (static_cast<int>(keypoints.size()) < options.minDetectInliers * 2) {
        return InvalidArgument("failed to add the picture: it has " +
                std::to_string(keypoints.size()) + " features, too few to be found again");
    }
    state->matcher =
            cv::makePtr<cv::FlannBasedMatcher>(cv::makePtr<cv::flann::LshIndexParams>(12, 20, 2),
                    cv::makePtr<cv::flann::SearchParams>(64));
    state->matcher->add(std::vector<cv::Mat>{state->targetDescriptors});
    state->matcher->train();
    for (const cv::KeyPoint& k : keypoints) {
        state->targetPoints.emplace_back(
                static_cast<float>(k.pt.x / scale), static_cast<float>(k.pt.y / scale));
    }
    cv::Mat full = Wrap(target).clone();
    state->targetPyramid.push_back(full);
    while (state->targetPyramid.size() < 6 && state->targetPyramid.back().cols >= 64 &&
            state->targetPyramid.back().rows >= 64) {
        cv::Mat half;
        cv::pyrDown(state->targetPyramid.back(), half);
        state->targetPyramid.push_back(half);
    }
    cv::goodFeaturesToTrack(reference, state->anchors, options.anchorPoints, 0.01,
            std::max(4.0, 0.015 * std::max(reference.cols, reference.rows)));
    for (cv::Point2f& a : state->anchors) a *= static_cast<float>(1.0 / scale);
    const float heightMetres =
            widthMetres * static_cast<float>(target.height) / static_cast<float>(target.width);
    return std::unique_ptr<ImageTracker>(
            new ImageTracker(std::move(state), widthMetres, heightMetres, options));
}

ImageTracker::ImageTracker(
        std::unique_ptr<State> state, float widthMetres, float heightMetres, const Options& options)
        : state_(std::move(state)),
          widthMetres_(widthMetres),
          heightMetres_(heightMetres),
          options_(options) {}

ImageTracker::~ImageTracker() = default;

int ImageTracker::targetWidthPx() const {
    return state_->targetWidth;
}
int ImageTracker::targetHeightPx() const {
    return state_->targetHeight;
}

void ImageTracker::Reset() {
    state_->tracking = false;
    state_->followedTarget.clear();
    state_->followedFrame.clear();
    lastStep_ = TrackStepKind::NONE;
}

std::optional<TrackedPicture> ImageTracker::Process(
        const GrayImage& frame, const CameraIntrinsics& camera) {
    if (!IsUsable(frame)) {
        Reset();
        return std::nullopt;
    }
    State& s = *state_;
    cv::buildOpticalFlowPyramid(
            Wrap(frame), s.currentPyramid, cv::Size(FLOW_WINDOW, FLOW_WINDOW), FLOW_LEVELS);
    std::optional<TrackedPicture> found;
    if (s.tracking) {
        found = Track(frame);
        lastStep_ = found ? TrackStepKind::TRACKED : TrackStepKind::LOST;
    }
    if (!found) {
        found = Detect(frame);
        if (found)
            lastStep_ = TrackStepKind::DETECTED;
        else if (lastStep_ != TrackStepKind::LOST)
            lastStep_ = TrackStepKind::NONE;
    }
    s.tracking = found.has_value();
    if (found) Align(frame);
    std::swap(s.previousPyramid, s.currentPyramid);
    s.previousSize = cv::Size(frame.width, frame.height);
    if (found) {
        found->cornersPx = ProjectCorners(s.homography, s.targetWidth, s.targetHeight);
        found->pose = EstimatePicturePose(found->cornersPx, widthMetres_, heightMetres_, camera);
    }
    return found;
}

void ImageTracker::Align(const GrayImage& frame) {
    State& s = *state_;
    cv::Matx33d refined = s.homography;
    std::vector<cv::Point2f> alignedTarget, alignedFrame;
    const int inliers = AlignOnAnchors(
            s, Wrap(frame), options_.ransacThresholdPx * 0.5, refined, alignedTarget, alignedFrame);
    if (inliers < options_.minTrackInliers ||
            !IsPlausible(refined, s.targetWidth, s.targetHeight, frame.width, frame.height)) {
        return;
    }
    // A refinement far from the estimate it started at aligned on something else.
    const auto before = ProjectCorners(s.homography, s.targetWidth, s.targetHeight);
    const auto after = ProjectCorners(refined, s.targetWidth, s.targetHeight);
    for (size_t i = 0; i < 4; ++i) {
        if (glm::length(before[i] - after[i]) > 0.1f * static_cast<float>(frame.width)) return;
    }
    s.homography = refined;
    if (static_cast<int>(alignedFrame.size()) < options_.minTrackInliers) return;
    // Follow an even share of the aligned anchors: enough for a homography, few enough to be
    // cheap.
    const size_t step = std::max<size_t>(1, alignedFrame.size() / options_.trackPoints);
    s.followedTarget.clear();
    s.followedFrame.clear();
    for (size_t i = 0; i < alignedFrame.size(); i += step) {
        s.followedTarget.push_back(alignedTarget[i]);
        s.followedFrame.push_back(alignedFrame[i]);
    }
}

std::optional<TrackedPicture> ImageTracker::Detect(const GrayImage& frame) {
    State& s = *state_;
    // Features are searched at half size (a quarter of the work); the alignment that follows
    // restores full precision.
    const cv::Mat image = Wrap(frame);
    const bool halve = std::max(frame.width, frame.height) > options_.detectMaxSide;
    const double scale = halve ? 0.5 : 1.0;
    if (halve)
        cv::pyrDown(image, s.detectionFrame);
    else
        s.detectionFrame = image;
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    s.frameOrb->detectAndCompute(s.detectionFrame, cv::noArray(), keypoints, descriptors);
    if (keypoints.size() < 2 || descriptors.rows < 2) return std::nullopt;
    std::vector<std::vector<cv::DMatch>> matches;
    try {
        s.matcher->knnMatch(descriptors, matches, 2);
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
    std::vector<cv::Point2f> from, to;
    for (const auto& pair : matches) {
        if (pair.size() < 2 || !(pair[0].distance < options_.matchRatio * pair[1].distance)) {
            continue;
        }
        from.push_back(s.targetPoints[static_cast<size_t>(pair[0].trainIdx)]);
        const cv::Point2f p = keypoints[static_cast<size_t>(pair[0].queryIdx)].pt;
        to.emplace_back(static_cast<float>(p.x / scale), static_cast<float>(p.y / scale));
    }
    // Until the alignment replaces them, the matched features are the followed points.
    return AdoptHomography(
            s, from, to, options_.minDetectInliers, options_.ransacThresholdPx, 2000, frame);
}

std::optional<TrackedPicture> ImageTracker::Track(const GrayImage& frame) {
    State& s = *state_;
    if (s.previousSize != cv::Size(frame.width, frame.height) || s.followedFrame.empty() ||
            s.previousPyramid.empty()) {
        return std::nullopt;
    }
    cv::calcOpticalFlowPyrLK(s.previousPyramid, s.currentPyramid, s.followedFrame, s.nextPoints,
            s.flowStatus, s.flowError, cv::Size(FLOW_WINDOW, FLOW_WINDOW), FLOW_LEVELS,
            cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10, 0.03));
    std::vector<cv::Point2f> from, to;
    for (size_t i = 0; i < s.flowStatus.size(); ++i) {
        if (!s.flowStatus[i]) continue;
        from.push_back(s.followedTarget[i]);
        to.push_back(s.nextPoints[i]);
    }
    return AdoptHomography(
            s, from, to, options_.minTrackInliers, options_.ransacThresholdPx, 500, frame);
}

void RgbaBottomUpToGray(
        std::span<const std::uint8_t> rgba, int width, int height, std::span<std::uint8_t> out) {
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = rgba.data() + static_cast<size_t>(height - 1 - y) * width * 4;
        std::uint8_t* dst = out.data() + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = row + static_cast<size_t>(x) * 4;
            dst[x] = static_cast<std::uint8_t>((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
        }
    }
}

}  // namespace engine::ar
