#pragma once

#include "results/column_sorting.h"
#include "search/run/search_controller.h"

#include <QAbstractTableModel>

#include <vector>

namespace kalivor::ui {

// The rows of the page shown, as the grid reads them, straight from the
// search controller; the model never changes them. The criteria ride along
// as header data of their column.
class ResultModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // Header data role of a column's criterion (a QString), readable and writable.
    static constexpr int CriterionRole = Qt::UserRole + 1;

    explicit ResultModel(search::SearchController& controller, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                       int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The controller's own notifications, passed on to the views.
    void rowsAboutToBeReplaced();
    void rowsReplaced();
    void criteriaChanged();
    // The rows moved as whole rows (a sort): the views keep their selected
    // row through the persistent indexes.
    void rowsAboutToBeReordered();
    void rowsReordered(const std::vector<int>& order);

    const results::ColumnSorting& sorting() const { return m_controller.sorting(); }

    static QString caption(int column);

private:
    search::SearchController& m_controller;
};

} // namespace kalivor::ui
