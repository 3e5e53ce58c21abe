// The statements the stand-in runs on a store.
#pragma once

/// Every statement the stand-in runs, each prepared once per connection on
/// first use.
enum class Sql {
    kBegin,
    kBeginImmediate,
    kCommit,
    kRollback,
    kDataVersion,
    kSchema,
    kKeyParent,
    kFindSubkey,
    kInsertKey,
    kHasSubkey,
    kDeleteKeyValues,
    kDeleteKey,
    kTouchKey,
    kFindValue,
    kUpdateValue,
    kInsertValue,
    kDeleteValue,
    kSubkeyFrom,
    kSubkeyAt,
    kValueFrom,
    kValueAt,
    kSubkeysAfter,
    kValuesAfter,
    kCount
};

/// The text of `sql`.
const char* SqlText(Sql sql);
