// Test helper: the node database of the current node as a release before hash trees left it,
// every version recorded by the SHA-256 of its item file instead of its tree.
#ifndef KARVELT_TESTS_SUPPORT_RECORDS_BEFORE_TREES_H_
#define KARVELT_TESTS_SUPPORT_RECORDS_BEFORE_TREES_H_

namespace karvelt::testing {

// For every owned version with a tree: records the SHA-256, length and prefix of its item file as
// that release wrote them (table item_digest), and drops its tree row; the table item_tree goes,
// as that release had none.
void record_versions_as_before_trees();

}  // namespace karvelt::testing

#endif  // KARVELT_TESTS_SUPPORT_RECORDS_BEFORE_TREES_H_
