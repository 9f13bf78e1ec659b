/*
 * Answers a view's questions about cells and headings from the controller's rows at the moment of
 * each call, keeping no copy of them. The constructor registers the model as an observer and the
 * destructor takes it off again, so the controller must outlive the model. Notifications about
 * rows come in pairs around the change: new rows become a model reset, a new order becomes a
 * layout change that carries the persistent indexes along.
 */
#include "ui/result_model.h"

#include "ui/window_style.h"

#include <array>

namespace kalivor::ui {
namespace {

const std::array<QString, results::kColumnCount> kCaptions{
    QStringLiteral("Телефон"), QStringLiteral("Фамилия или название организации"),
    QStringLiteral("Адрес")};

bool isColumn(int section) {
    return section >= 0 && section < results::kColumnCount;
}

} // namespace

ResultModel::ResultModel(search::SearchController& controller, QObject* parent)
    : QAbstractTableModel(parent), m_controller(controller) {
    m_controller.addObserver(*this);
}

ResultModel::~ResultModel() {
    m_controller.removeObserver(*this);
}

int ResultModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_controller.rows().size());
}

int ResultModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : results::kColumnCount;
}

QVariant ResultModel::data(const QModelIndex& index, int role) const {
    // Turns away an index of another model, or one past the current rows or columns, so the
    // subscripts below stay in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) {
        return {};
    }
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdU16String(m_controller.rows()[index.row()].cells[column]);
    case Qt::FontRole:
        return style::cellFont(column);
    case Qt::ForegroundRole:
        return style::cellTextColour(column);
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    default:
        return {};
    }
}

QVariant ResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || !isColumn(section)) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (role) {
    case Qt::DisplayRole:
        return caption(section);
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    default:
        return {};
    }
}

QString ResultModel::criterion(int column) const {
    return isColumn(column) ? QString::fromStdU16String(m_controller.criteria()[column])
                            : QString();
}

// The controller tells criteriaChanged(), which signals the input line.
bool ResultModel::setCriterion(int column, const QString& text) {
    if (!isColumn(column)) {
        return false;
    }
    m_controller.setCriterion(column, text.toStdU16String());
    return true;
}

Qt::ItemFlags ResultModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void ResultModel::rowsAboutToBeReplaced() {
    beginResetModel();
}

void ResultModel::rowsReplaced() {
    endResetModel();
}

void ResultModel::criteriaChanged() {
    emit criteriaUpdated();
}

void ResultModel::rowsAboutToBeReordered() {
    // Has to go out while the old order still stands, because views save their selection as
    // persistent indexes on this signal.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
}

// order[place] is the old row now at that place, so the list is inverted to look up by old row:
// {2, 0, 1} gives newPlace {1, 2, 0}, and an index on row 2 moves to row 0. The order must hold
// each row number exactly once.
void ResultModel::rowsReordered(const std::vector<int>& order) {
    std::vector<int> newPlace(order.size());
    for (std::size_t place = 0; place < order.size(); ++place) {
        newPlace[order[place]] = static_cast<int>(place);
    }
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before) {
        after.append(this->index(newPlace[index.row()], index.column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Throws std::out_of_range beside the three columns; headerData() checks the section before it
// asks.
QString ResultModel::caption(int column) {
    return kCaptions.at(column);
}

} // namespace kalivor::ui
