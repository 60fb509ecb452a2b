// orbisnap-text: the text models from the command line, with JSON answers.
//
//   orbisnap-text tokenize --vocab FILE (--text T | --file F) [--ids]
//   orbisnap-text classify --model M --vocab V --labels L (--text T | --file F)
//   orbisnap-text qa --model M --vocab V (--context C | --context-file F) --question Q
//
// Exit codes: 0 success, 2 bad arguments or unusable files, 1 failure while running.

#include <algorithm>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/tool_support/usage_error.h"
#include "engine/tflite/platform_interpreter.h"
#include "platform/inference.h"
#include "text/bert.h"
#include "text/bert_tokenizer.h"
#include "text/text_classification.h"
#include "text/unicode_text.h"
#include "text/vocabulary.h"

namespace {

using app::tool_support::EXIT_BAD_INPUT;
using app::tool_support::EXIT_RUN_FAILED;
using app::tool_support::UsageError;

// The caller picks the stream: main passes std::cout for --help and std::cerr after a UsageError,
// so standard output carries either the help or a command's JSON, not an error's usage text.
void PrintUsage(std::ostream& out) {
    out << "usage:\n"
           "  orbisnap-text tokenize --vocab FILE (--text T | --file F) [--ids]\n"
           "  orbisnap-text classify --model M --vocab V --labels L (--text T | --file F)\n"
           "  orbisnap-text qa --model M --vocab V (--context C | --context-file F) --question Q\n"
           "\n"
           "Commands:\n"
           "  tokenize   WordPiece tokens of the text as a JSON array (ids with --ids)\n"
           "  classify   class probabilities of the text as a JSON object {\"label\": p}\n"
           "  qa         the best answer span of the context as JSON {answer, start, end, score}\n"
           "\n"
           "Flags:\n"
           "  --vocab FILE         vocabulary: one token per line (tokenize, qa) or \"word id\"\n"
           "                       lines (classify)\n"
           "  --text T             the text, UTF-8\n"
           "  --file F             read the text from a UTF-8 file instead\n"
           "  --ids                tokenize: print the tokens' vocabulary ids, not their text\n"
           "  --model M            the model file (.tflite)\n"
           "  --labels L           classify: class names, one per line in output order\n"
           "  --context C          qa: the passage\n"
           "  --context-file F     qa: read the passage from a UTF-8 file\n"
           "  --question Q         qa: the question\n"
           "  -h, --help           print this help and exit\n";
}

// Bytes come back unchanged, since binary mode does no line-end conversion; Classify therefore
// strips '\r' from its label lines itself. Vocabulary, label, text and model files all pass
// through here, so an unopenable path ends as a UsageError with exit code 2.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError("cannot open \"" + path + "\"");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw UsageError("cannot read \"" + path + "\"");
    return text;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    const std::string text = ReadText(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Parse fills this without knowing which flags a command needs. Each command asks through Required
// or TextOf, and a flag it does not ask for is accepted and has no effect. Keys in values keep
// their leading dashes.
struct Arguments {
    std::string command;
    std::map<std::string, std::string> values;
    bool ids = false;

    // The result refers to the string inside values, so it is valid only while this object lives
    // and the entry stays in place.
    const std::string& Required(const std::string& flag) const {
        const auto found = values.find(flag);
        if (found == values.end()) throw UsageError(command + " needs " + flag);
        return found->second;
    }
    // The text of `flag`, or of the file named by `fileFlag`; exactly one of them.
    std::string TextOf(const std::string& flag, const std::string& fileFlag) const {
        const bool inline_ = values.count(flag) > 0;
        const bool fromFile = values.count(fileFlag) > 0;
        // Equal booleans mean that both flags were given or neither was; both cases are refused
        // with the same message.
        if (inline_ == fromFile) throw UsageError(command + " needs " + flag + " or " + fileFlag);
        return inline_ ? values.at(flag) : ReadText(values.at(fileFlag));
    }
};

// The command name is stored unchecked; main compares it after parsing, so an unknown flag is
// reported before an unknown command.
Arguments Parse(int argc, char** argv) {
    if (argc < 2) throw UsageError("no command");
    Arguments a;
    a.command = argv[1];
    static const std::vector<std::string> valued = {"--vocab", "--text", "--file", "--model",
            "--labels", "--context", "--context-file", "--question"};
    for (int i = 2; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--ids") {
            a.ids = true;
        } else if (std::find(valued.begin(), valued.end(), flag) != valued.end()) {
            if (i + 1 >= argc) throw UsageError(flag + " needs a value");
            // The next argument is taken whatever it looks like: "--text --ids" stores "--ids" as
            // the text and leaves ids false. A repeated flag keeps its last value.
            a.values[flag] = argv[++i];
        } else {
            throw UsageError("unknown flag " + flag);
        }
    }
    return a;
}

int Tokenize(const Arguments& a) {
    const text::VocabularyTable table =
            text::LoadLineVocabulary(text::Utf8ToUtf16(ReadText(a.Required("--vocab"))));
    const std::u16string input = text::Utf8ToUtf16(a.TextOf("--text", "--file"));
    // Created as an array up front, so a text without tokens prints [] rather than null.
    nlohmann::json out = nlohmann::json::array();
    for (const std::u16string& token : text::BertTokenizer::Fulltokenize(input, table)) {
        if (a.ids) {
            out.push_back(table.find(std::u16string_view(token))->second);
        } else {
            out.push_back(text::Utf16ToUtf8(token));
        }
    }
    std::cout << out.dump() << "\n";
    return 0;
}

int Classify(const Arguments& a) {
    const std::string modelPath = a.Required("--model");
    std::istringstream labelLines(ReadText(a.Required("--labels")));
    std::vector<std::string> labels;
    for (std::string line; std::getline(labelLines, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty()) labels.push_back(line);
    }
    // The result has exactly two probabilities to name, and the check runs before the model file
    // is read.
    if (labels.size() != 2) throw UsageError("--labels must name the 2 classes, one per line");
    // Declared before the classifier that receives it by reference, so it is destroyed after it.
    // AnswerQuestion keeps the same order for its Bert object.
    engine::tflite::EngineInterpreterFactory interpreters;
    text::TextClassification classifier(interpreters, ReadBytes(modelPath),
            text::Utf8ToUtf16(ReadText(a.Required("--vocab"))), modelPath);
    const auto& result = classifier.Invoke(text::Utf8ToUtf16(a.TextOf("--text", "--file")));
    nlohmann::json out = nlohmann::json::object();
    // The first label line names the negative class and the second the positive one: lines "Bad"
    // and "Good" with 0.25 and 0.75 print {"Bad":0.25,"Good":0.75}. Swapping the lines swaps the
    // meaning. The JSON library prints keys in sorted order, not in file order.
    out[labels[0]] = result.negative;
    out[labels[1]] = result.positive;
    std::cout << out.dump() << "\n";
    return 0;
}

int AnswerQuestion(const Arguments& a) {
    const std::string modelPath = a.Required("--model");
    engine::tflite::EngineInterpreterFactory interpreters;
    text::Bert bert(interpreters, ReadBytes(modelPath),
            text::Utf8ToUtf16(ReadText(a.Required("--vocab"))), modelPath);
    // Held in a variable rather than passed as a temporary, so the context outlives the answers,
    // whose offsets count in it.
    const std::u16string context = text::Utf8ToUtf16(a.TextOf("--context", "--context-file"));
    const std::vector<text::Bert::Answer> answers =
            bert.Invoke(text::Utf8ToUtf16(a.Required("--question")), context);
    nlohmann::json out;
    if (answers.empty()) {
        // Finding no answer is still a success (exit code 0): the same four keys are printed, with
        // nulls for the text and offsets. The library turns a list of pairs that each start with a
        // string into an object.
        out = {{"answer", nullptr}, {"start", nullptr}, {"end", nullptr}, {"score", 0.0}};
    } else {
        // start and end are UTF-16 code-unit offsets into the context, end exclusive.
        const text::Bert::Answer& best = answers.front();
        // With index 10 and length 5 this prints start 10 and end 15. A character outside the
        // basic plane counts as two units, so the offsets do not index the UTF-8 input directly.
        // The score is the raw logit, not a probability.
        out = {{"answer", text::Utf16ToUtf8(best.text())}, {"start", best.matched.index},
                {"end", best.matched.index + best.matched.length}, {"score", best.score.logit}};
    }
    std::cout << out.dump() << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The whole command line is searched before parsing, so help is printed even when other
    // arguments are wrong or missing.
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
            PrintUsage(std::cout);
            return 0;
        }
    }
    try {
        const Arguments a = Parse(argc, argv);
        if (a.command == "tokenize") return Tokenize(a);
        if (a.command == "classify") return Classify(a);
        if (a.command == "qa") return AnswerQuestion(a);
        // Thrown inside the try block, so it is reported like a bad flag: message, usage text and
        // exit code 2.
        throw UsageError("unknown command \"" + a.command + "\"");
    } catch (const UsageError& e) {
        std::cerr << "orbisnap-text: " << e.what() << "\n";
        PrintUsage(std::cerr);
        return EXIT_BAD_INPUT;
    } catch (const text::VocabularyError& e) {
        // An unusable vocabulary, like an unusable model below, exits with the bad-input code but
        // without the usage text, which is kept for errors in the arguments.
        std::cerr << "orbisnap-text: " << e.what() << "\n";
        return EXIT_BAD_INPUT;
    } catch (const platform::ModelError& e) {
        std::cerr << "orbisnap-text: " << e.what() << "\n";
        return EXIT_BAD_INPUT;
    } catch (const std::exception& e) {
        std::cerr << "orbisnap-text: " << e.what() << "\n";
        return EXIT_RUN_FAILED;
    }
}
