#pragma once

#include "results/row_loader.h"
#include "search/index/index_settings.h"
#include "search/index/proven_index.h"
#include "search/index/shard_verifier.h"
#include "search/table/directory_snapshot.h"
#include "search/table/page_query.h"
#include "search/table/part_plan.h"

#include <cstdint>
#include <optional>
#include <string>

// The page of a search from the side index: the candidates the index gives
// for the criteria, in rowid order, each checked with the criteria on the
// snapshot's connection, the page cut from the matches as the single
// statement cuts it. Used only when the index is proven to be of the
// snapshot's very version and the plain scan's order is rowid order.
namespace kalivor::search::index {

// The words of the journal line for `answer`.
const char* answerText(IndexAnswer answer) noexcept;

struct IndexOutcome {
    std::optional<results::LoadedPage> page; // set with IndexAnswer::Page
    IndexAnswer answer = IndexAnswer::NoIndex;
};

// The page from the index of the file `name` names, read on `snapshot`,
// each row passed to `onAddRow`. The index is believed only once
// `verifier` (the window's) has verified its shards; without one, never.
// A damaged, foreign or incomplete index is removed. The reasons for not
// using an index that is there go to the journal. A stop request throws
// the engine's "interrupted"; any other failure leaves the page to the scan.
// `order`, the search's answer to whether the plain scan is in rowid order,
// is asked only of a proven index.
IndexOutcome indexedPage(DirectorySnapshot& snapshot, const std::string& name,
                         const PageParameters& parameters, ScanOrder& order,
                         const results::AddRowHandler& onAddRow, const IndexSettings& settings,
                         ShardVerifier* verifier, ShardPool* pool = nullptr);
// The same with an order of its own.
IndexOutcome indexedPage(DirectorySnapshot& snapshot, const std::string& name,
                         const PageParameters& parameters, const results::AddRowHandler& onAddRow,
                         const IndexSettings& settings, ShardVerifier* verifier,
                         ShardPool* pool = nullptr);

// The same with the settings of the environment: the page, or nullopt.
std::optional<results::LoadedPage> pageFromIndex(DirectorySnapshot& snapshot,
                                                 const std::string& name,
                                                 const PageParameters& parameters, ScanOrder& order,
                                                 const results::AddRowHandler& onAddRow,
                                                 ShardVerifier* verifier, ShardPool* pool);

} // namespace kalivor::search::index
