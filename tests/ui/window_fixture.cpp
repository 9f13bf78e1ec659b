/*
 * Builds a real directory file in a temporary folder, opens the program's window over it and
 * drives that window with synthetic keys and clicks. Keys go to whichever widget has the focus, so
 * the constructor insists on an active window first. key() and clickCommand() then wait for a
 * search run to end, while the other input methods return at once. Results are read back from the
 * grid's model and the controller, not from the screen.
 */
#include "window_fixture.h"

#include "support/directory_database.h"

#include "ui/input_header.h"
#include "ui/input_line.h"
#include "ui/result_grid.h"
#include "ui/result_model.h"

#include <QApplication>
#include <QFile>
#include <QMenuBar>
#include <QTest>

#include <stdexcept>

namespace kalivor::ui::testing {

// Tests compare these rows, their order and their count of five exactly. No phone starts with 9,
// which gives them a search without results.
std::vector<Entry> smallDirectory() {
    return {
        {"2345671", "ИВАНОВ ИВАН", "УЛ. ЛЕНИНА, 5"},
        {"3456789", "ПЕТРОВ ПЁТР", "ПР. МИРА, 101"},
        {"2345672", "ИВАНОВА МАРИЯ", "ПР. МИРА, 7"},
        {"1234567", "АКСЁНОВ ОЛЕГ", "УЛ. САДОВАЯ, 33"},
        {"5678901", "ООО \"РОГА И КОПЫТА\" (ОТДЕЛ СНАБЖЕНИЯ И СБЫТА, ПРИЁМНАЯ ДИРЕКТОРА)",
         "УЛ. ЛЕНИНА, 1"},
    };
}

std::vector<Entry> numberedDirectory(int count) {
    std::vector<Entry> entries;
    for (int n = 1; n <= count; ++n) {
        std::string digits = std::to_string(n);
        // Pads 7 to 000007, giving phone 1000007. The count must stay below 1000000, or the
        // unsigned subtraction wraps round.
        digits.insert(0, 6 - digits.size(), '0');
        entries.push_back({"1" + digits, "АБОНЕНТ " + std::to_string(n), "УЛ. ТИХАЯ"});
    }
    return entries;
}

void writeDirectory(const std::string& path, const std::vector<Entry>& entries) {
    std::vector<fixtures::Entry> rows;
    for (const Entry& entry : entries) {
        rows.push_back({entry.numb, entry.nam, entry.adr});
    }
    fixtures::DirectoryDatabase(path).insert(rows);
}

ShownWindow::ShownWindow(const std::vector<Entry>& entries) {
    // The file must exist before the window is created over it.
    writeDirectory(databasePath(), entries);
    m_fm = std::make_unique<Tfm>(databasePath());
    m_fm->show();
    m_fm->activateWindow();
    if (!QTest::qWaitForWindowActive(m_fm.get())) {
        throw std::runtime_error("the window did not become active");
    }
    // Lets a test type straight away without clicking a cell first.
    m_fm->nxgr()->setFocus();
}

ShownWindow::~ShownWindow() = default;

std::string ShownWindow::databasePath() const {
    return m_dir.filePath(QStringLiteral("fone.db3")).toStdString();
}

void ShownWindow::breakDatabase() const {
    QFile file(QString::fromStdString(databasePath()));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // SQLite accepts an empty file as an empty database, so truncating alone would not do.
    file.write(QByteArray(4096, 'x'));
}

void ShownWindow::key(Qt::Key key, Qt::KeyboardModifiers modifiers) const {
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    waitForRun();
}

bool ShownWindow::waitForRun(int boundMs) const {
    // Returns at once when nothing is running.
    return QTest::qWaitFor([this] { return !m_fm->controller().running(); }, boundMs);
}

void ShownWindow::type(const QString& text) const {
    // keyClicks refuses text beyond Latin-1, so each character goes as its own key.
    for (const QChar character : text) {
        // The focus is looked up for every character, so the text follows it if an editor opens
        // midway.
        QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key_unknown,
                            QString(character), Qt::NoModifier);
    }
}

void ShownWindow::clickCommand(QAction* command) {
    QMenuBar* bar = m_fm->menuBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(command).center());
    waitForRun();
}

void ShownWindow::clickHeading(int column) {
    InputHeader* header = m_fm->nxgr()->inputHeader();
    // The position is looked up by logical column, so a moved heading is still hit.
    const QPoint centre(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->viewport()->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centre);
}

void ShownWindow::clickInputCell(int column) {
    InputLine* line = m_fm->nxgr()->inputLine();
    QTest::mouseClick(line, Qt::LeftButton, {}, line->cellRect(column).center());
}

void ShownWindow::clickRow(int row) {
    ResultGrid* grid = m_fm->nxgr();
    const QRect cell = grid->visualRect(grid->model()->index(row, 1));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
}

QStringList ShownWindow::column(int column) const {
    // Columns are the model's own, whatever order the headings are shown in.
    const QAbstractItemModel* model = m_fm->nxgr()->model();
    QStringList cells;
    for (int row = 0; row < model->rowCount(); ++row) {
        cells << model->index(row, column).data().toString();
    }
    return cells;
}

QString ShownWindow::criterion(int column) const {
    return QString::fromStdU16String(m_fm->controller().criteria().at(column));
}

} // namespace kalivor::ui::testing
