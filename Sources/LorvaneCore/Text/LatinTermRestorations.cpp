/*
 * Holds the fixed Cyrillic-to-Latin restoration table and the list of ordinary Russian words kept
 * out of it, and exposes the table as TranscriptCorrection rules built on first use. The table's
 * length is checked at compile time against LatinTermRestorations::count, so adding or removing a
 * row also needs that constant changed. Variant renderings of one name are separate rows with the
 * same target; for example, three rows lead to "PostgreSQL".
 */
#include "LorvaneCore/Text/LatinTermRestorations.h"

#include <iterator>
#include <utility>

namespace lorvane {

namespace {

// Cyrillic rendering (lower case, one word) and the usual Latin form, in table order.
constexpr std::pair<const char*, const char*> restorationTable[] = {
    {"гитхаб", "GitHub"},
    {"гитлаб", "GitLab"},
    {"битбакет", "Bitbucket"},
    {"джаваскрипт", "JavaScript"},
    {"тайпскрипт", "TypeScript"},
    {"джава", "Java"},
    {"котлин", "Kotlin"},
    {"хаскель", "Haskell"},
    {"постгрес", "PostgreSQL"},
    {"постгресс", "PostgreSQL"},
    {"постгрескюэль", "PostgreSQL"},
    {"майэскюэль", "MySQL"},
    {"склайт", "SQLite"},
    {"монго", "MongoDB"},
    {"монгодиби", "MongoDB"},
    {"кликхаус", "ClickHouse"},
    {"эластик", "Elasticsearch"},
    {"эластиксёрч", "Elasticsearch"},
    {"кубернетес", "Kubernetes"},
    {"кубернетис", "Kubernetes"},
    {"докер", "Docker"},
    {"докерфайл", "Dockerfile"},
    {"энджинкс", "nginx"},
    {"нжинкс", "nginx"},
    {"энжиникс", "nginx"},
    {"терраформ", "Terraform"},
    {"ансибл", "Ansible"},
    {"дженкинс", "Jenkins"},
    {"графана", "Grafana"},
    {"прометеус", "Prometheus"},
    {"клаудфлер", "Cloudflare"},
    {"линукс", "Linux"},
    {"убунту", "Ubuntu"},
    {"дебиан", "Debian"},
    {"виндовс", "Windows"},
    {"хецнер", "Hetzner"},
    {"хэтснер", "Hetzner"},
    {"реакт", "React"},
    {"ангуляр", "Angular"},
    {"джанго", "Django"},
    {"ларавель", "Laravel"},
    {"вебпак", "Webpack"},
    {"ноджиэс", "Node.js"},
    {"макос", "macOS"},
    {"иксод", "Xcode"},
    {"икскод", "Xcode"},
    {"свифтюай", "SwiftUI"},
    {"хоумбрю", "Homebrew"},
    {"айфон", "iPhone"},
    {"айпад", "iPad"},
    {"макбук", "MacBook"},
    {"аирподс", "AirPods"},
    {"айклауд", "iCloud"},
    {"джира", "Jira"},
    {"конфлюенс", "Confluence"},
    {"фигма", "Figma"},
    {"ноушен", "Notion"},
    {"трелло", "Trello"},
    {"линкедин", "LinkedIn"},
    {"линклин", "LinkedIn"},
    {"гмейл", "Gmail"},
    {"эксель", "Excel"},
    {"аутлук", "Outlook"},
    {"шарепоинт", "SharePoint"},
    {"солюшенс", "Solutions"},
    {"файненс", "Finance"},
    {"чатджипити", "ChatGPT"},
    {"опенэйай", "OpenAI"},
    {"антропик", "Anthropic"},
    {"питорч", "PyTorch"},
    {"тензорфлоу", "TensorFlow"},
    {"нампай", "NumPy"},
    {"нвидиа", "NVIDIA"},
    {"энвидиа", "NVIDIA"},
};

// A mismatch between the table's length and count fails the build.
static_assert(std::size(restorationTable) == LatinTermRestorations::count);

}  // namespace

// Its size is fixed by RUSSIAN_WORDS_NEVER_RESTORED_COUNT: fewer initialisers would leave empty
// views at the end, and more would not compile.
const std::array<std::string_view, RUSSIAN_WORDS_NEVER_RESTORED_COUNT> RUSSIAN_WORDS_NEVER_RESTORED = {
    "скала",   "скалы",    "редис",  "питон",     "кафка",   "юпитер",  "свифт",   "аврора", "зум",     "нода",
    "ноды",    "код",      "кода",   "баг",       "бага",    "сервер",  "сервера", "релиз",  "фича",    "фичи",
    "дедлайн", "чат",      "файл",   "файла",     "кейс",    "лид",     "лида",    "пул",    "тим",     "менеджер",
    "юзер",    "юзера",    "апдейт", "промпт",    "агент",   "агента",  "браузер", "домен",  "хостинг", "скрипт",
    "скрипта", "терминал", "токен",  "интерфейс", "сайт",    "сайта",   "почта",   "ссылка", "папка",   "экран",
    "клиент",  "сервис",   "запрос", "ответ",     "версия",  "версии",  "проект",  "задача", "задачи",  "команда",
    "команды", "поток",    "память", "диск",      "сеть",    "сети",    "окно",    "кнопка", "текст",   "строка",
    "число",   "данные",   "модель", "модели",    "система", "процесс", "ошибка",  "ошибки", "тест",
};

const std::vector<TranscriptCorrection>& LatinTermRestorations::all() {
    // The static local is initialised once, even under concurrent first calls, and every caller
    // gets a reference to the same vector, in table order.
    static const std::vector<TranscriptCorrection> rules = [] {
        std::vector<TranscriptCorrection> built;
        built.reserve(std::size(restorationTable));
        // Each pair becomes a rule with the Cyrillic word as its source and the Latin form as its
        // replacement.
        for (const auto& [source, replacement] : restorationTable) built.push_back({source, replacement});
        return built;
    }();
    return rules;
}

}  // namespace lorvane
