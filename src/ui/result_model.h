#pragma once

#include "results/column_sorting.h"
#include "search/run/search_controller.h"

#include <QAbstractTableModel>

#include <vector>

namespace kalivor::ui {

// The rows of the page shown, as the grid reads them, straight from the
// search controller, which it observes; the model never changes them. The
// criteria are the controller's: the model only passes them to and from the
// input line.
class ResultModel : public QAbstractTableModel, private search::SearchObserver {
    Q_OBJECT

public:
    explicit ResultModel(search::SearchController& controller, QObject* parent = nullptr);
    ~ResultModel() override;
    ResultModel(const ResultModel&) = delete;
    ResultModel& operator=(const ResultModel&) = delete;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // A column's criterion; empty beside the three columns.
    QString criterion(int column) const;
    // False, and nothing changes, beside the three columns.
    bool setCriterion(int column, const QString& text);

    const results::ColumnSorting& sorting() const { return m_controller.sorting(); }

    static QString caption(int column);

signals:
    // The controller's criteria changed, from the input line or from Reset.
    void criteriaUpdated();

private:
    // The controller's notifications, passed on to the views.
    void rowsAboutToBeReplaced() override;
    void rowsReplaced() override;
    void criteriaChanged() override;
    // The rows moved as whole rows (a sort): the views keep their selected
    // row through the persistent indexes.
    void rowsAboutToBeReordered() override;
    void rowsReordered(const std::vector<int>& order) override;

    search::SearchController& m_controller;
};

} // namespace kalivor::ui
