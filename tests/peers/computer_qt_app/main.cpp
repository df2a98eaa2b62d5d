// computer_qt_app [LOG] [--title T]
// A Qt Widgets window with a line edit "plain" (focused) and a password line edit "secret"
// that logs what reaches them, one line each, to LOG (or $COMPUTER_QT_APP_LOG, else
// stdout): "text plain <text>", "text secret <length>", and "ready <pid>" once shown.
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::string log, title = "Vantrel Qt App";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--title" && i + 1 < argc)
            title = argv[++i];
        else
            log = a;
    }
    if (log.empty())
        if (const char* env = std::getenv("COMPUTER_QT_APP_LOG")) log = env;
    FILE* out = log.empty() ? stdout : std::fopen(log.c_str(), "a");
    if (!out) return 2;
    auto say = [out](const std::string& line) {
        std::fprintf(out, "%s\n", line.c_str());
        std::fflush(out);
    };
    QWidget win;
    win.setWindowTitle(QString::fromStdString(title));
    win.resize(480, 160);
    auto* box = new QVBoxLayout(&win);
    auto* plain = new QLineEdit(&win);
    auto* secret = new QLineEdit(&win);
    secret->setEchoMode(QLineEdit::Password);
    box->addWidget(plain);
    box->addWidget(secret);
    QObject::connect(plain, &QLineEdit::textChanged,
                     [&](const QString& t) { say("text plain " + t.toStdString()); });
    QObject::connect(secret, &QLineEdit::textChanged,
                     [&](const QString& t) { say("text secret " + std::to_string(t.size())); });
    win.show();
    plain->setFocus();
    QTimer::singleShot(0, [&] { say("ready " + std::to_string(::getpid())); });
    return app.exec();
}
