/*
 * Turns a listed-file error from the hub package into a DomainError for one model, worded in
 * English and Russian. textsOf picks the sentence pair by the error's kind and hands unlisted
 * files to gapTexts, which picks by the listing's gap. The private constructor then moves both
 * texts into the base and keeps the kind and path.
 */
#include "LorvaneCore/ModelIntegrity/ListedModelFileRefusal.h"

namespace lorvane {

namespace {

using ListedKind = vokaline::ListedFileError::Kind;
using ListedGap = vokaline::ListedFileError::Gap;

using ListedTexts = std::pair<std::string, std::string>;  // English, Russian

// A missing size, a missing checksum or an invalid SHA-256 each names the file. The
// unreadable-listing case, and any gap the switch does not name, leaves the switch and names the
// saved listing at `path` instead.
ListedTexts gapTexts(const vokaline::ListedFileError& error, const ListedModelName& name) {
    const std::string& path = error.path();
    const std::string ofFile = std::string(" for ") + name.englishOwner + " file " + path;
    const std::string ruFile = std::string(" у файла ") + name.russianOf + " " + path;
    switch (error.gap()) {
        case ListedGap::size:
            return {"The model hub's listing gives no size" + ofFile, "В списке файлов хаба нет размера" + ruFile};
        case ListedGap::digest:
            return {"The model hub's listing gives no checksum" + ofFile,
                    "В списке файлов хаба нет контрольной суммы" + ruFile};
        case ListedGap::validSha256:
            return {"The model hub's listing gives an invalid SHA-256 checksum" + ofFile,
                    "В списке файлов хаба неверная контрольная сумма SHA-256" + ruFile};
        case ListedGap::readableListing: break;
    }
    return {std::string(name.englishOwner) + " listing from the model hub, kept in " + path + ", cannot be read",
            std::string("Сохранённый список файлов хаба для ") + name.russianOf + " (" + path + ") не читается"};
}

// Both sentences open with the owner phrase and the path, e.g. "The speech model's file a/b.bin".
// The missing-file Russian text is built apart because it opens with "Файла … нет" instead.
ListedTexts textsOf(const vokaline::ListedFileError& error, ListedModel model) {
    const ListedModelName name = listedModelName(model);
    const std::string english = std::string(name.englishOwner) + " file " + error.path();
    const std::string russian = std::string("Файл ") + name.russianOf + " " + error.path();
    switch (error.kind()) {
        case ListedKind::unlisted: return gapTexts(error, name);
        case ListedKind::missingFile:
            return {english + " is missing", std::string("Файла ") + name.russianOf + " " + error.path() + " нет"};
        case ListedKind::notRegularFile: return {english + " is not a regular file", russian + " — не обычный файл"};
        case ListedKind::sizeMismatch: {
            const std::string listed = std::to_string(error.listedSize());
            // With no actual size only the listed count is given, e.g. "the hub lists 100 bytes
            // but sent more".
            if (!error.actualSize())
                return {english + " is damaged: the hub lists " + listed + " bytes but sent more",
                        russian + " повреждён: по списку хаба в нём " + listed + " байт, а хаб прислал больше"};
            const std::string actual = std::to_string(*error.actualSize());
            return {english + " is damaged: the hub lists " + listed + " bytes, it has " + actual,
                    russian + " повреждён: по списку хаба в нём " + listed + " байт, а в нём " + actual};
        }
        // A digest mismatch, and any kind the switch does not name, is worded after the switch
        // with both the listed and the actual digest.
        case ListedKind::digestMismatch: break;
    }
    const std::string sums = error.listedDigest() + ", ";
    return {english + " is damaged: its contents do not match the hub's listing (expected " + sums + "got " +
                error.actualDigest() + ")",
            russian + " повреждён: содержимое не совпадает со списком хаба (ожидалось " + sums + "получено " +
                error.actualDigest() + ")"};
}

}  // namespace

ListedModelFileRefusal::ListedModelFileRefusal(const vokaline::ListedFileError& error, ListedModel model)
    : ListedModelFileRefusal(error, textsOf(error, model)) {}

// Takes the texts by value so they can be moved into the base. The code is the kind's number plus
// one, so a kind numbered 0 gives 1.
ListedModelFileRefusal::ListedModelFileRefusal(const vokaline::ListedFileError& error,
                                               std::pair<std::string, std::string> texts)
    : platform::DomainError(domainName, static_cast<long>(error.kind()) + 1, std::move(texts.first),
                            std::move(texts.second)),
      kind_(error.kind()),
      path_(error.path()) {}

}  // namespace lorvane
