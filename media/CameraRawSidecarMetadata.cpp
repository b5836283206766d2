#include "media/CameraRawSidecarMetadata.h"

#include <expat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "foundation/Text.h"
#include "foundation/WhitespaceTrimming.h"

namespace quillmoor {

std::string alphanumericsOnly(std::string_view text) {
    std::string out;
    int32_t offset = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    while (offset < length) {
        const int32_t start = offset;
        UChar32 scalar = 0;
        U8_NEXT(bytes, offset, length, scalar);
        if (scalar < 0) continue;
        const int32_t category = U_GET_GC_MASK(scalar);
        if (category & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK))
            out.append(text.substr(start, offset - start));
    }
    return out;
}

namespace {

struct FieldName {
    std::optional<std::string> CameraRawSidecarMetadata::*field;
    const char* jsonKey;
    std::vector<std::string> names;
};

const std::vector<FieldName>& fieldNames() {
    static const std::vector<FieldName> table = {
        {&CameraRawSidecarMetadata::cameraMake, "camera_make", {"cameramake", "make", "manufacturer"}},
        {&CameraRawSidecarMetadata::cameraModel, "camera_model", {"cameramodel", "model", "camera"}},
        {&CameraRawSidecarMetadata::lens, "lens", {"lens", "lensmodel"}},
        {&CameraRawSidecarMetadata::iso, "iso", {"iso", "isovalue"}},
        {&CameraRawSidecarMetadata::shutterAngle, "shutter_angle", {"shutter"}},
        {&CameraRawSidecarMetadata::whiteBalance,
         "white_balance",
         {"whitebalance", "whitebalancekelvin", "colortemperature", "kelvin"}},
        {&CameraRawSidecarMetadata::reelID, "reel_id", {"reel", "reelid", "reelname"}},
        {&CameraRawSidecarMetadata::clipID, "clip_id", {"clip"}},
    };
    return table;
}

std::optional<std::string> attributeValue(std::string_view name, const XML_Char** attributes) {
    const std::string wanted = text::lowercase(name);
    for (size_t i = 0; attributes[i]; i += 2) {
        if (text::lowercase(attributes[i]) == wanted) return std::string(attributes[i + 1]);
    }
    return std::nullopt;
}

// The parser's event handler: collects the values in document order.
struct Delegate {
    CameraRawSidecarMetadata metadata;
    std::vector<std::string> elementStack;
    std::string currentText;
    std::optional<std::string> pendingNamedField;

    void didStartElement(const char* name, const XML_Char** attributes) {
        elementStack.emplace_back(name);
        currentText.clear();
        pendingNamedField.reset();
        std::optional<std::string> named = attributeValue("name", attributes);
        if (!named) named = attributeValue("key", attributes);
        if (!named) named = attributeValue("tag", attributes);
        if (named) {
            pendingNamedField = named;
            if (auto value = attributeValue("value", attributes)) metadata.assign(*value, *named);
        }
        for (size_t i = 0; attributes[i]; i += 2) metadata.assign(attributes[i + 1], attributes[i]);
    }
    void foundCharacters(std::string_view characters) { currentText.append(characters); }
    void didEndElement(const char* name) {
        const std::string text = trimmingWhitespaceAndNewlines(currentText);
        if (!text.empty())
            metadata.assign(text, pendingNamedField ? std::string_view(*pendingNamedField) : name);
        if (!elementStack.empty()) elementStack.pop_back();
        currentText.clear();
        pendingNamedField.reset();
    }
};

}  // namespace

void CameraRawSidecarMetadata::assign(std::string_view value, std::string_view key) {
    const std::string trimmed = trimmingWhitespaceAndNewlines(value);
    if (trimmed.empty()) return;
    const std::string normalised = alphanumericsOnly(text::lowercase(key));
    for (const auto& field : fieldNames()) {
        for (const auto& name : field.names) {
            if (name != normalised) continue;
            auto& slot = this->*(field.field);
            if (!slot) slot = trimmed;
            return;
        }
    }
}

std::map<std::string, std::string> CameraRawSidecarMetadata::jsonDictionary() const {
    std::map<std::string, std::string> dictionary;
    for (const auto& field : fieldNames()) {
        if (const auto& value = this->*(field.field)) dictionary[field.jsonKey] = *value;
    }
    return dictionary;
}

std::optional<CameraRawSidecarMetadata> CameraRawSidecarMetadata::parse(std::string_view xml) {
    const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
        XML_ParserCreate(nullptr), &XML_ParserFree);
    if (!parser) return std::nullopt;
    Delegate delegate;
    XML_SetUserData(parser.get(), &delegate);
    // No DTD parameter entities or external entities are ever fetched.
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetElementHandler(
        parser.get(),
        [](void* data, const XML_Char* name, const XML_Char** attributes) {
            static_cast<Delegate*>(data)->didStartElement(name, attributes);
        },
        [](void* data, const XML_Char* name) { static_cast<Delegate*>(data)->didEndElement(name); });
    XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* characters, int length) {
        static_cast<Delegate*>(data)->foundCharacters(
            std::string_view(characters, static_cast<size_t>(length)));
    });
    if (XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE) != XML_STATUS_OK) {
        return std::nullopt;
    }
    return delegate.metadata;
}

namespace {

// The keyed encoding under the field names; absent fields are left out.
const std::vector<std::pair<const char*, std::optional<std::string> CameraRawSidecarMetadata::*>>&
codingKeys() {
    static const std::vector<std::pair<const char*, std::optional<std::string> CameraRawSidecarMetadata::*>>
        keys = {
            {"cameraMake", &CameraRawSidecarMetadata::cameraMake},
            {"cameraModel", &CameraRawSidecarMetadata::cameraModel},
            {"lens", &CameraRawSidecarMetadata::lens},
            {"iso", &CameraRawSidecarMetadata::iso},
            {"shutterAngle", &CameraRawSidecarMetadata::shutterAngle},
            {"whiteBalance", &CameraRawSidecarMetadata::whiteBalance},
            {"reelID", &CameraRawSidecarMetadata::reelID},
            {"clipID", &CameraRawSidecarMetadata::clipID},
        };
    return keys;
}

}  // namespace

void to_json(nlohmann::json& json, const CameraRawSidecarMetadata& value) {
    json = nlohmann::json::object();
    for (const auto& [key, field] : codingKeys()) {
        if (const auto& text = value.*field) json[key] = *text;
    }
}

void from_json(const nlohmann::json& json, CameraRawSidecarMetadata& value) {
    for (const auto& [key, field] : codingKeys()) {
        auto& slot = value.*field;
        slot.reset();
        if (auto found = json.find(key); found != json.end() && found->is_string())
            slot = found->get<std::string>();
    }
}

}  // namespace quillmoor
