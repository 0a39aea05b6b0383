// A stand-in for a native inverse-text-normalization library, loaded by tests.
// Each normalizing function wraps its input in a mark ("N(…)", "S(…)",
// "M<span>(…)"); the input "null" gives a null answer and "invalid" an answer
// that is not UTF-8. Every call and release is logged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

std::string callLog;
int releases = 0;
std::map<std::string, std::string> rules;

char* answer(const std::string& function, const char* text, const std::string& wrapped) {
    callLog += function + ":" + text + "\n";
    if (std::strcmp(text, "null") == 0) return nullptr;
    const std::string value = std::strcmp(text, "invalid") == 0 ? std::string("bad\xFF\xFE!") : wrapped;
    char* copy = static_cast<char*>(std::malloc(value.size() + 1));
    std::memcpy(copy, value.c_str(), value.size() + 1);
    return copy;
}

}  // namespace

extern "C" {

char* nemo_normalize(const char* text) { return answer("normalize", text, std::string("N(") + text + ")"); }

char* nemo_normalize_sentence(const char* text) { return answer("sentence", text, std::string("S(") + text + ")"); }

char* nemo_normalize_sentence_with_max_span(const char* text, uint32_t span) {
    return answer("span", text, "M" + std::to_string(span) + "(" + text + ")");
}

void nemo_free_string(char* text) {
    ++releases;
    std::free(text);
}

const char* nemo_version() { return "stub 1.0"; }

void nemo_add_rule(const char* spoken, const char* written) { rules[spoken] = written; }

int32_t nemo_remove_rule(const char* spoken) { return static_cast<int32_t>(rules.erase(spoken)); }

void nemo_clear_rules() { rules.clear(); }

uint32_t nemo_rule_count() { return static_cast<uint32_t>(rules.size()); }

// For the tests: what was called, and how many answers were released.
const char* stub_call_log() { return callLog.c_str(); }
int stub_release_count() { return releases; }
void stub_reset() {
    callLog.clear();
    releases = 0;
}
}
