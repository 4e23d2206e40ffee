// SPDX-License-Identifier: MIT
#include "configlayer.h"
#include "configlayer_private.h"

#include <gtest/gtest.h>

#include "param_list.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

// Allocation failure injection: the n-th non-throwing allocation from now on fails. The library
// allocates records and string copies only through the non-throwing forms.
namespace {
// Shared countdown for the replacement operators below: each non-throwing allocation decrements it
// while it is non-negative, and the one that finds it at 0 gets null. So 0 fails the next
// allocation and 1 the one after it.
int allocationsUntilFailure = -1;  // negative: never fail

// The throwing operators do the real work, and their exception is turned into null so that the
// replacements keep the no-throw contract.
void* NothrowAllocate(std::size_t size, bool array) noexcept {
    if (allocationsUntilFailure >= 0 && allocationsUntilFailure-- == 0) return nullptr;
    try {
        return array ? ::operator new[](size) : ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

// Scope guard: it arms the countdown for one block and resets it to -1 on exit, so later code
// allocates normally even when an assertion leaves the block early.
struct FailAllocation {
    explicit FailAllocation(int nth) { allocationsUntilFailure = nth; }
    ~FailAllocation() { allocationsUntilFailure = -1; }
};
}  // namespace

// Replacing the global nothrow forms routes every nothrow new in the test binary, the library's
// included, through the countdown; the throwing forms and delete are left as they are.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return NothrowAllocate(size, false); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return NothrowAllocate(size, true); }

namespace {


t_configlayerErrorCode Add(ParamList& list, const char* name, const char* value) { return list.Add(name, value); }

// A detached record made through the list operations.
t_configlayerParam* Detached(const char* name) {
    // Shifting the only record off this local list detaches it, so the caller owns the returned
    // record and must hand it to a list or to ConfiglayerParamDestroy.
    ParamList list;
    Add(list, name, "v");
    t_configlayerParam* record = nullptr;
    ConfiglayerParamsShift(&list.head, &record);
    return record;
}

void ExpectSameRecord(const t_configlayerParam* a, const t_configlayerParam* b) {
    EXPECT_STREQ(a->name, b->name);
    // Name-only records carry a null value, so nulls are compared by pointer and only two real
    // strings by content.
    if (a->value == nullptr || b->value == nullptr) {
        EXPECT_EQ(a->value, b->value);
    } else {
        EXPECT_STREQ(a->value, b->value);
    }
    EXPECT_EQ(a->type, b->type);
    EXPECT_EQ(a->nElem, b->nElem);
    EXPECT_EQ(a->responseTime, b->responseTime);
}

}  // namespace

// A null value makes a name-only record typed PARAM_TYPE_NOT_DEFINED, while an empty string still
// counts as a value: the third record keeps "" rather than null.
TEST(ConfiglayerParamAdd, AppendsValuesAndNameOnlyParameters) {
    ParamList list;
    EXPECT_EQ(Add(list, "A", "1"), CONFIGLAYER_ERROR_NONE);
    EXPECT_EQ(Add(list, "B", nullptr), CONFIGLAYER_ERROR_NONE);
    EXPECT_EQ(Add(list, "SYSTEM.PRODUCTION.MAC_ADDR", ""), CONFIGLAYER_ERROR_NONE);
    ASSERT_EQ(list.Names(), (std::vector<std::string>{"A", "B", "SYSTEM.PRODUCTION.MAC_ADDR"}));

    const t_configlayerParam* a = list.head;
    EXPECT_STREQ(a->value, "1");
    EXPECT_EQ(a->type, PARAM_TYPE_STRING);
    EXPECT_EQ(a->nElem, 0);
    EXPECT_EQ(a->responseTime, 0);
    const t_configlayerParam* b = a->next;
    EXPECT_EQ(b->value, nullptr);
    EXPECT_EQ(b->type, PARAM_TYPE_NOT_DEFINED);
    EXPECT_STREQ(b->next->value, "");
    EXPECT_EQ(b->next->next, nullptr);
}

TEST(ConfiglayerParamAdd, KeepsItsOwnCopiesOfTheStrings) {
    ParamList list;
    char name[] = "NAME";
    char value[] = "VALUE";
    ASSERT_EQ(ConfiglayerParamAdd(&list.head, name, value), CONFIGLAYER_ERROR_NONE);
    // The caller's buffers are overwritten after the add, and the stored strings must not change,
    // which shows the list holds copies of its own.
    std::memcpy(name, "XXXX", 4);
    std::memcpy(value, "YYYYY", 5);
    EXPECT_STREQ(list.head->name, "NAME");
    EXPECT_STREQ(list.head->value, "VALUE");
}

TEST(ConfiglayerParamAdd, RefusesMissingArguments) {
    ParamList list;
    char name[] = "A";
    char value[] = "1";
    EXPECT_EQ(ConfiglayerParamAdd(nullptr, name, value), CONFIGLAYER_ERROR_BAD_ARGS);
    EXPECT_EQ(ConfiglayerParamAdd(&list.head, nullptr, value), CONFIGLAYER_ERROR_BAD_ARGS);
    // The refused calls must not have appended anything.
    EXPECT_EQ(list.head, nullptr);
}

TEST(ConfiglayerParamExtendedAdd, SetsEveryFieldOrMakesANameOnlyParameter) {
    ParamList list;
    char name[] = "P";
    char value[] = "1,2";
    ASSERT_EQ(ConfiglayerParamExtendedAdd(&list.head, name, value, PARAM_TYPE_INT16U, 2, 35), CONFIGLAYER_ERROR_NONE);
    // The same name added again with a null value gives a second, name-only record; its count is
    // kept but not its type or response time.
    ASSERT_EQ(ConfiglayerParamExtendedAdd(&list.head, name, nullptr, PARAM_TYPE_INT16U, 3, 35), CONFIGLAYER_ERROR_NONE);
    const t_configlayerParam* full = list.head;
    EXPECT_EQ(full->type, PARAM_TYPE_INT16U);
    EXPECT_EQ(full->nElem, 2);
    EXPECT_EQ(full->responseTime, 35);
    const t_configlayerParam* nameOnly = full->next;
    EXPECT_EQ(nameOnly->type, PARAM_TYPE_NOT_DEFINED);  // the given type does not apply without a value
    EXPECT_EQ(nameOnly->nElem, 3);
    EXPECT_EQ(nameOnly->responseTime, 0);
}

// The allocation order per call is record, name copy, value copy. Failing each in turn shows which
// failures leave the list untouched and which still append.
TEST(ConfiglayerParamExtendedAdd, ReportsEachAllocationFailure) {
    char name[] = "P";
    char value[] = "text";
    {  // the record itself
        ParamList list;
        FailAllocation fail(0);
        EXPECT_EQ(ConfiglayerParamExtendedAdd(&list.head, name, value, PARAM_TYPE_STRING, 0, 0),
                  CONFIGLAYER_ERROR_MALLOC);
        EXPECT_EQ(list.head, nullptr);
    }
    {  // the name's copy: nothing is appended
        ParamList list;
        FailAllocation fail(1);
        EXPECT_EQ(ConfiglayerParamExtendedAdd(&list.head, name, value, PARAM_TYPE_STRING, 0, 0),
                  CONFIGLAYER_ERROR_MALLOC);
        EXPECT_EQ(list.head, nullptr);
    }
    {  // the value's copy: the record is appended without a value
        ParamList list;
        FailAllocation fail(2);
        // When only the value copy fails, the record is appended with its name, type and response
        // time but no value, and the call still reports CONFIGLAYER_ERROR_MALLOC.
        EXPECT_EQ(ConfiglayerParamExtendedAdd(&list.head, name, value, PARAM_TYPE_INT8U, 1, 9),
                  CONFIGLAYER_ERROR_MALLOC);
        ASSERT_NE(list.head, nullptr);
        EXPECT_STREQ(list.head->name, "P");
        EXPECT_EQ(list.head->value, nullptr);
        EXPECT_EQ(list.head->type, PARAM_TYPE_INT8U);
        EXPECT_EQ(list.head->responseTime, 9);
    }
}

TEST(ConfiglayerParamsShift, DetachesTheFirstRecord) {
    ParamList list;
    // removed starts out pointing at a real record, so the test proves that shifting an empty list
    // writes null instead of leaving the out-parameter alone; the stale record is freed right
    // after.
    t_configlayerParam* const stale = Detached("stale");
    t_configlayerParam* removed = stale;
    EXPECT_EQ(ConfiglayerParamsShift(&list.head, &removed), CONFIGLAYER_ERROR_NONE);  // empty list
    EXPECT_EQ(removed, nullptr);
    ConfiglayerParamDestroy(stale);

    Add(list, "A", "1");
    Add(list, "B", "2");
    ASSERT_EQ(ConfiglayerParamsShift(&list.head, &removed), CONFIGLAYER_ERROR_NONE);
    ASSERT_NE(removed, nullptr);
    EXPECT_STREQ(removed->name, "A");
    // The detached record's next is cleared, so it no longer reaches B.
    EXPECT_EQ(removed->next, nullptr);
    ConfiglayerParamDestroy(removed);
    ASSERT_EQ(ConfiglayerParamsShift(&list.head, &removed), CONFIGLAYER_ERROR_NONE);
    EXPECT_STREQ(removed->name, "B");
    ConfiglayerParamDestroy(removed);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(ConfiglayerParamsShift(&list.head, &removed), CONFIGLAYER_ERROR_NONE);
    EXPECT_EQ(removed, nullptr);

    // A null list or a null out-parameter is refused with CONFIGLAYER_ERROR_BAD_ARGS.
    EXPECT_EQ(ConfiglayerParamsShift(nullptr, &removed), CONFIGLAYER_ERROR_BAD_ARGS);
    EXPECT_EQ(ConfiglayerParamsShift(&list.head, nullptr), CONFIGLAYER_ERROR_BAD_ARGS);
}

TEST(ConfiglayerParamsPush, AppendsOnlyTheRecordGiven) {
    ParamList list;
    ParamList other;
    Add(other, "X", "1");
    Add(other, "Y", "2");
    t_configlayerParam* x = other.head;
    // X is unlinked by hand but still points at Y. Pushing it must append X alone, as list.Names
    // shows, while Y stays reachable only from other.
    other.head = x->next;  // `other` keeps Y; X still points to it

    ASSERT_EQ(ConfiglayerParamsPush(&list.head, x), CONFIGLAYER_ERROR_NONE);  // onto an empty list
    EXPECT_EQ(list.Names(), std::vector<std::string>{"X"});
    ASSERT_EQ(ConfiglayerParamsPush(&list.head, Detached("Z")), CONFIGLAYER_ERROR_NONE);
    EXPECT_EQ(list.Names(), (std::vector<std::string>{"X", "Z"}));
    EXPECT_EQ(other.Names(), std::vector<std::string>{"Y"});

    EXPECT_EQ(ConfiglayerParamsPush(nullptr, x), CONFIGLAYER_ERROR_BAD_ARGS);
    EXPECT_EQ(ConfiglayerParamsPush(&list.head, nullptr), CONFIGLAYER_ERROR_BAD_ARGS);
}

TEST(ConfiglayerParamUnshift, PrependsTheRecord) {
    ParamList list;
    // Unshift puts each record in front, so adding B and then A yields A, B.
    ASSERT_EQ(ConfiglayerParamUnshift(&list.head, Detached("B")), CONFIGLAYER_ERROR_NONE);
    ASSERT_EQ(ConfiglayerParamUnshift(&list.head, Detached("A")), CONFIGLAYER_ERROR_NONE);
    EXPECT_EQ(list.Names(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(ConfiglayerParamUnshift(nullptr, list.head), CONFIGLAYER_ERROR_BAD_ARGS);
    EXPECT_EQ(ConfiglayerParamUnshift(&list.head, nullptr), CONFIGLAYER_ERROR_BAD_ARGS);
}

TEST(ConfiglayerParamsCopy, MakesAnIndependentDeepCopy) {
    // The source is held in a unique_ptr so that it can be destroyed partway through, which proves
    // that the copy shares no memory with it.
    auto source = std::make_unique<ParamList>();
    char name[] = "R";
    char value[] = "ERROR -4 Wrong parameter";
    Add(*source, "A", "1");
    Add(*source, "B", nullptr);
    ConfiglayerParamExtendedAdd(&source->head, name, value, PARAM_TYPE_ERROR, 1, 120);

    ParamList copy;
    ASSERT_EQ(ConfiglayerParamsCopy(source->head, &copy.head), CONFIGLAYER_ERROR_NONE);
    // Compare against the source before it goes, then check the copy survives it.
    const t_configlayerParam* c = copy.head;
    for (const t_configlayerParam* p = source->head; p != nullptr; p = p->next, c = c->next) {
        ASSERT_NE(c, nullptr);
        EXPECT_NE(c, p);
        // Distinct name pointers show that the strings are duplicated, not shared.
        EXPECT_NE(c->name, p->name);
        ExpectSameRecord(c, p);
    }
    EXPECT_EQ(c, nullptr);
    source.reset();
    EXPECT_EQ(copy.Names(), (std::vector<std::string>{"A", "B", "R"}));
    EXPECT_STREQ(copy.head->value, "1");
    EXPECT_EQ(copy.head->next->value, nullptr);
    EXPECT_STREQ(copy.head->next->next->value, "ERROR -4 Wrong parameter");
    EXPECT_EQ(copy.head->next->next->responseTime, 120);
}

TEST(ConfiglayerParamsCopy, HandlesEmptyListsBadArgumentsAndShortMemory) {
    ParamList copy;
    // The destination starts with a stale record, and copying a null source must set it to null.
    // The record itself is kept through stale and freed by the test.
    copy.head = Detached("stale");
    t_configlayerParam* stale = copy.head;
    EXPECT_EQ(ConfiglayerParamsCopy(nullptr, &copy.head), CONFIGLAYER_ERROR_NONE);
    EXPECT_EQ(copy.head, nullptr);
    ConfiglayerParamDestroy(stale);
    EXPECT_EQ(ConfiglayerParamsCopy(nullptr, nullptr), CONFIGLAYER_ERROR_BAD_ARGS);

    ParamList source;
    Add(source, "A", "1");
    Add(source, "B", "2");
    // Allocations per record: record, name, value. The fifth fails B's name: A stays copied.
    FailAllocation fail(4);
    // Failing B's name copy returns CONFIGLAYER_ERROR_MALLOC, and the record already copied for A
    // stays in the destination.
    EXPECT_EQ(ConfiglayerParamsCopy(source.head, &copy.head), CONFIGLAYER_ERROR_MALLOC);
    EXPECT_EQ(copy.Names(), std::vector<std::string>{"A"});
}

TEST(ConfiglayerParamsDestroy, AcceptsEmptyListsAndNullRecords) {
    // Both destroy functions take null as a no-op.
    ConfiglayerParamsDestroy(nullptr);
    ConfiglayerParamDestroy(nullptr);
    ParamList list;
    Add(list, "A", nullptr);
    Add(list, "B", "2");
    ConfiglayerParamsDestroy(list.head);  // the leak checker of the sanitizer build verifies the rest
    list.head = nullptr;
}
