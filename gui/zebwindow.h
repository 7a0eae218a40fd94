#pragma once

#include <QMainWindow>

class zebWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit zebWindow(QWidget* parent = nullptr);
};
