#include "app/MainWindow.h"

int main() { return app::RunApplication(); }
