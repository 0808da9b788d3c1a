/*
 * Describes how Activity and its two enums map to JSON, using constant tables of names and members
 * that the codec types take as template arguments.
 */
#pragma once

#include <string_view>

#include "agent/records/activity.hpp"
#include "agent/records/route.hpp"
#include "json/record.hpp"

namespace brisvan::records {

// Order matters: each name sits at its enumerator's value, so Waiting, which is 4, is "waiting" at
// index 4. A new state needs its name at the same position.
inline constexpr std::string_view ACTIVITY_STATE_NAMES[] = {"preparing", "connecting", "sending", "receiving",
                                                            "waiting",   "complete",   "failed"};
inline constexpr json::EnumDesc ACTIVITY_STATE_ENUM{ACTIVITY_STATE_NAMES};
inline constexpr std::string_view ROUTE_NAMES[] = {"lan", "direct", "relayed"};
inline constexpr json::EnumDesc ROUTE_ENUM{ROUTE_NAMES};

// The pointer parameter carries only a type, which tells the overloads apart.
json::EnumCodec<ActivityState, ACTIVITY_STATE_ENUM> json_codec(ActivityState*);
json::EnumCodec<Route, ROUTE_ENUM> json_codec(Route*);

inline constexpr json::Member ACTIVITY_MEMBERS[] = {
    json::member<&Activity::id>("id"),       json::member<&Activity::peer>("peer"),
    json::member<&Activity::state>("state"), json::member<&Activity::route>("route"),
    json::member<&Activity::done>("done"),   json::member<&Activity::total>("total"),
};
inline constexpr json::RecordDesc ACTIVITY_RECORD{"struct Activity", ACTIVITY_MEMBERS};

json::RecordCodec<Activity, ACTIVITY_RECORD> json_codec(Activity*);

inline Activity activity_from_content(const json::Value& value) { return json::Codec<Activity>::from_value(value); }

}  // namespace brisvan::records
