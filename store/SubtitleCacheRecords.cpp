#include "store/SubtitleCacheRecords.h"

#include "store/RecordCoding.h"

namespace quillmoor {

namespace {

using record_coding::RawValueTable;
using record_coding::rawValueIn;
using record_coding::caseFor;

constexpr RawValueTable<SubtitleCacheObjectKind, 2> kObjectKinds{{
    {SubtitleCacheObjectKind::subtitle, "subtitle"},
    {SubtitleCacheObjectKind::archive, "archive"},
}};

constexpr RawValueTable<SubtitleObjectIntegrityState, 4> kIntegrityStates{{
    {SubtitleObjectIntegrityState::valid, "valid"},
    {SubtitleObjectIntegrityState::missing, "missing"},
    {SubtitleObjectIntegrityState::corrupt, "corrupt"},
    {SubtitleObjectIntegrityState::quarantined, "quarantined"},
}};

constexpr RawValueTable<SubtitleSelectionKind, 3> kSelectionKinds{{
    {SubtitleSelectionKind::off, "off"},
    {SubtitleSelectionKind::embedded, "embedded"},
    {SubtitleSelectionKind::external, "external"},
}};

constexpr RawValueTable<SubtitleHearingImpairedPolicy, 3> kHearingImpairedPolicies{{
    {SubtitleHearingImpairedPolicy::include, "include"},
    {SubtitleHearingImpairedPolicy::prefer, "prefer"},
    {SubtitleHearingImpairedPolicy::avoid, "avoid"},
}};

}  // namespace

std::string_view rawValue(SubtitleCacheObjectKind kind) { return rawValueIn(kObjectKinds, kind); }
std::optional<SubtitleCacheObjectKind> subtitleCacheObjectKindFromRawValue(std::string_view raw) {
    return caseFor(kObjectKinds, raw);
}

std::string_view rawValue(SubtitleObjectIntegrityState state) { return rawValueIn(kIntegrityStates, state); }
std::optional<SubtitleObjectIntegrityState> subtitleObjectIntegrityStateFromRawValue(std::string_view raw) {
    return caseFor(kIntegrityStates, raw);
}

std::string_view rawValue(SubtitleSelectionKind kind) { return rawValueIn(kSelectionKinds, kind); }
std::optional<SubtitleSelectionKind> subtitleSelectionKindFromRawValue(std::string_view raw) {
    return caseFor(kSelectionKinds, raw);
}

std::string_view rawValue(SubtitleHearingImpairedPolicy policy) { return rawValueIn(kHearingImpairedPolicies, policy); }
std::optional<SubtitleHearingImpairedPolicy> subtitleHearingImpairedPolicyFromRawValue(std::string_view raw) {
    return caseFor(kHearingImpairedPolicies, raw);
}

}  // namespace quillmoor
