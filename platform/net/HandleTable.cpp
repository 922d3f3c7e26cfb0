#include "platform/net/HandleTable.h"

namespace platform::net::detail {

HandleTable& Handles() {
  static HandleTable* table = new HandleTable;  // used until the last thread ends
  return *table;
}

}  // namespace platform::net::detail
