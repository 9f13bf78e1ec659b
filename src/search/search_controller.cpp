#include "search/search_controller.h"

#include "results/cell_text.h"

#include <limits>

namespace kalivor::search {
namespace {

std::u16string decimal(std::size_t n) {
    const std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
}

} // namespace

SearchController::SearchController(std::string databaseName) : m_zcon(std::move(databaseName)) {}

void SearchController::nxgrKeyPress(char16_t& key) {
    if (key != 13) {
        return;
    }
    clearform();
    fonesearch();
}

void SearchController::clbClick() {
    for (int column = 0; column < static_cast<int>(m_criteria.size()); ++column) {
        setCriterion(column, {});
    }
    clearform();
}

// Back and Next move the page index only once the new page has been fetched:
// a failed run leaves the page shown and the commands as they were.
void SearchController::bs1Click() {
    if (!m_bs1) {
        return;
    }
    results::LoadedPage page = fetchPage(m_lm - 1);
    --m_lm;
    setCommands(m_lm >= 1, m_bs2);
    showPage(std::move(page));
}

void SearchController::bs2Click() {
    if (!m_bs2 || m_lm == std::numeric_limits<std::int32_t>::max()) {
        return;
    }
    results::LoadedPage page = fetchPage(m_lm + 1);
    ++m_lm;
    setCommands(true, m_bs2);
    showPage(std::move(page));
}

void SearchController::fonesearch() {
    showPage(fetchPage(m_lm));
}

void SearchController::clearform() {
    m_lm = 0;
    replaceRows({});
    setCommands(false, false);
    setStatus({});
}

void SearchController::dsAddRow(results::ResultRows& rows, int index) {
    for (std::u16string& cell : rows.at(index).cells) {
        cell = results::displayText(cell);
    }
}

void SearchController::setCriterion(int column, std::u16string text) {
    m_criteria.at(column) = std::move(text);
    m_observer->criteriaChanged();
}

// Every run opens the file anew, so each page sees the database as it is now.
results::LoadedPage SearchController::fetchPage(std::int32_t page) {
    m_zcon.disconnect();
    m_zcon.connect();
    PageQuery& zq = m_zcon.open({patternsFor(m_criteria), page});
    return results::loadRows(zq, &SearchController::dsAddRow);
}

// Rows received before a failure part-way through the page stay shown and
// are counted; the failure is reported after the window is up to date.
void SearchController::showPage(results::LoadedPage page) {
    replaceRows(std::move(page.rows));
    const std::size_t n = m_rows.size();
    const bool full = n == static_cast<std::size_t>(kPageSize);
    setCommands(m_bs1, full);
    m_foundText = full ? kFullPageText : decimal(n) + kCountSuffix;
    setStatus(kFoundPrefix + m_foundText);
    if (page.failure) {
        std::rethrow_exception(page.failure);
    }
}

void SearchController::replaceRows(results::ResultRows rows) {
    m_observer->rowsAboutToBeReplaced();
    m_rows = std::move(rows);
    m_observer->rowsReplaced();
}

void SearchController::setCommands(bool back, bool next) {
    m_bs1 = back;
    m_bs2 = next;
    m_observer->commandsChanged();
}

void SearchController::setStatus(std::u16string text) {
    m_status = std::move(text);
    m_observer->statusChanged();
}

} // namespace kalivor::search
