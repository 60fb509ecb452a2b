// Tokenizer throughput on a long English and a mixed-script text, and the latency of one
// sentiment classification on the real model.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bench/shared_dir.h"
#include "engine/tflite/platform_interpreter.h"
#include "text/bert_tokenizer.h"
#include "text/text_classification.h"
#include "text/unicode_text.h"
#include "text/vocabulary.h"

namespace {

using benchsupport::SharedDir;

// Measures tokenizing about 1 MiB of text and classifying one short review. This helper loads
// vocabularies and the model as raw bytes; binary mode keeps them unchanged. It returns an empty
// string for a file that can't be opened, which is why the benchmarks check that their files exist
// and skip the run otherwise. Reading, conversion to UTF-16 and building the classifier all happen
// before the timed loops.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Both sentences end with a space, so that repeating them doesn't join the last word of one copy
// to the first of the next.
const char* ENGLISH =
        "The quick brown fox jumps over the lazy dog, while unaffable critics argue that "
        "tokenization (of every kind) is overrated; nevertheless, 42 engineers disagreed! ";
const char* MIXED =
        "Café crème, naïve façade — 東京の天気は晴れです。Привет, мир! مرحبا بالعالم 😀👍 "
        "«Ça va?» ¿Qué tal? 你好，世界。안녕하세요 ";

void BM_Tokenize(benchmark::State& state, const char* sentence) {
    const std::filesystem::path vocabPath = SharedDir() / "labels/mobilebert_vocab.txt";
    if (!std::filesystem::exists(vocabPath)) {
        state.SkipWithError("shared vocabulary not found (set ORBISNAP_SHARED_DIR)");
        return;
    }
    const text::VocabularyTable table =
            text::LoadLineVocabulary(text::Utf8ToUtf16(ReadFile(vocabPath)));
    // Grows by whole sentences until it has at least 1,048,576 bytes, so it overshoots by less
    // than one sentence and never cuts a character in half.
    std::string utf8;
    while (utf8.size() < (1u << 20)) utf8 += sentence;
    const std::u16string input = text::Utf8ToUtf16(utf8);
    size_t tokens = 0;
    for (auto _ : state) {
        // The token list is built anew in each iteration, so allocating and freeing it is part of
        // the time.
        const auto result = text::BertTokenizer::Fulltokenize(input, table);
        tokens = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    // Counts the UTF-8 size although the tokenizer reads UTF-16, so the throughput of both texts
    // refers to their size as files.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * utf8.size()));
    // The count of the last iteration; the input never changes, so it stands for all of them.
    state.counters["tokens"] = static_cast<double>(tokens);
}
// The captured name becomes part of the benchmark's name, and the sentence is passed as the extra
// argument.
BENCHMARK_CAPTURE(BM_Tokenize, english, ENGLISH)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tokenize, mixed_script, MIXED)->Unit(benchmark::kMillisecond);

void BM_ClassifyReview(benchmark::State& state) {
    const std::filesystem::path model = SharedDir() / "models/movie_review.tflite";
    const std::filesystem::path vocab = SharedDir() / "labels/movie_review_vocab.txt";
    if (!std::filesystem::exists(model) || !std::filesystem::exists(vocab)) {
        state.SkipWithError("shared model not found (set ORBISNAP_SHARED_DIR)");
        return;
    }
    const std::string bytes = ReadFile(model);
    // Declared before the classifier that receives it, and so destroyed after it.
    engine::tflite::EngineInterpreterFactory interpreters;
    text::TextClassification classifier(interpreters,
            std::vector<uint8_t>(bytes.begin(), bytes.end()), text::Utf8ToUtf16(ReadFile(vocab)));
    const std::u16string review =
            u"One of the best films I have ever seen, with a great cast and a moving story.";
    // One full classification per iteration on a fixed review; using the score keeps the call from
    // being optimized away.
    for (auto _ : state) benchmark::DoNotOptimize(classifier.Invoke(review).positive);
}
BENCHMARK(BM_ClassifyReview)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
