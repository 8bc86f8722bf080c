#include "ui/login_window.h"

#include "database.h"
#include "utils/api_handler.h"

#include <QJsonDocument>

#include <exception>

AuthThread::AuthThread(QString url, QString username, QString password, QObject* parent)
    : QThread(parent), url_(std::move(url)), username_(std::move(username)), password_(std::move(password)) {}

void AuthThread::run() {
  try {
    XtreamClient client(url_, username_, password_);
    std::optional<nlohmann::ordered_json> answer = client.authenticate();
    bool rejected = false;
    if (answer && answer->is_object()) {
      auto info = answer->find("user_info");
      if (info != answer->end() && info->is_object()) {
        auto auth = info->find("auth");
        // The number 0 (or false) rejects; the text "0" does not.
        if (auth != info->end() && ((auth->is_number() && auth->get<double>() == 0) ||
                                    (auth->is_boolean() && !auth->get<bool>()))) {
          rejected = true;
        }
      }
    }
    if (!answer || rejected) {
      Q_EMIT result(false, QVariantMap(), "Invalid credentials");
      return;
    }
    QVariantMap data = QJsonDocument::fromJson(QByteArray::fromStdString(answer->dump())).toVariant().toMap();
    Q_EMIT result(true, data, QString());
  } catch (const std::exception& e) {
    Q_EMIT result(false, QVariantMap(), QString::fromUtf8(e.what()));
  }
}

LoginWidget::LoginWidget(QWidget* parent) : QWidget(parent) { db::init_db(); }
