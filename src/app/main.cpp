#include "errors/errors.h"
#include "ui/tfm.h"

#include <QApplication>
#include <QMessageBox>
#include <QStyleFactory>

namespace {

// Every event runs inside one catch: an error ends the command that raised
// it, is shown, and the program goes on.
class Application : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const kalivor::Abort&) {
        } catch (const kalivor::Error& error) {
            QMessageBox::critical(nullptr, applicationDisplayName(),
                                  QString::fromUtf8(error.what()));
        }
        return false;
    }
};

} // namespace

int main(int argc, char* argv[]) {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    Application application(argc, argv);
    application.setApplicationDisplayName(QStringLiteral("Kalivor"));
    // A heading starts moving its column once pressed and moved more than 3 pixels.
    QApplication::setStartDragDistance(4);
    kalivor::ui::Tfm fm;
    fm.show();
    return application.exec();
}
