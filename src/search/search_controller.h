#pragma once

#include "results/row_loader.h"
#include "search/connection.h"
#include "search/patterns.h"

#include <cstdint>
#include <string>

namespace kalivor::search {

// Told whenever a part of the controller's state changes.
class SearchObserver {
public:
    virtual ~SearchObserver() = default;
    virtual void rowsAboutToBeReplaced() {}
    virtual void rowsReplaced() {}
    virtual void criteriaChanged() {}
    virtual void commandsChanged() {} // Back or Next enabled state
    virtual void statusChanged() {}
};

// The search of the main window: criteria, the page index, the rows of the
// page shown, the enabled states of Back and Next and the status line.
class SearchController {
public:
    static inline const std::u16string kInitialHint =
        u"      Параметры поиска вводятся под названием столбца + ENTER";
    static inline const std::u16string kFoundPrefix = u"    Найдено ";
    static inline const std::u16string kFullPageText =
        u"более 1000 записей, для продолжения поиска нажмите - Далее";
    static inline const std::u16string kCountSuffix = u" записей";

    explicit SearchController(std::string databaseName = Connection::kDatabaseName);

    void setObserver(SearchObserver* observer) { m_observer = observer ? observer : &m_silent; }

    // Commands. Each throws kalivor::Error when the search it runs fails.
    void nxgrKeyPress(char16_t& key); // Enter (13): a new search from the first page
    void clbClick();                  // Reset
    void bs1Click();                  // Back
    void bs2Click();                  // Next

    // Runs the query for the current criteria and page and shows the rows.
    void fonesearch();
    // Page 0, no rows, Back and Next disabled, status line empty.
    void clearform();

    // The display conversion of row `index`'s cells, after they are filled.
    static void dsAddRow(results::ResultRows& rows, int index);

    const Criteria& criteria() const { return m_criteria; }
    void setCriterion(int column, std::u16string text);

    std::int32_t lm() const { return m_lm; }
    bool bs1Enabled() const { return m_bs1; }
    bool bs2Enabled() const { return m_bs2; }
    const std::u16string& statusText() const { return m_status; }
    const std::u16string& foundText() const { return m_foundText; }

    const results::ResultRows& rows() const { return m_rows; }
    // For reordering the shown rows; the caller tells its own views.
    results::ResultRows& rows() { return m_rows; }

private:
    results::LoadedPage fetchPage(std::int32_t page);
    void showPage(results::LoadedPage page);
    void replaceRows(results::ResultRows rows);
    void setCommands(bool back, bool next);
    void setStatus(std::u16string text);

    Connection m_zcon;
    Criteria m_criteria;
    std::int32_t m_lm = 0;
    bool m_bs1 = false;
    bool m_bs2 = false;
    std::u16string m_status = kInitialHint;
    std::u16string m_foundText;
    results::ResultRows m_rows;
    SearchObserver m_silent;
    SearchObserver* m_observer = &m_silent;
};

} // namespace kalivor::search
