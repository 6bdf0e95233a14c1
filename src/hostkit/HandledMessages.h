#pragma once

#include <QSet>
#include <QString>

#include <cstddef>
#include <deque>

// The ids of the incoming messages a host handled lately. The page reports a message on
// every monitor tick until its chat is marked read, so a report that arrives before the
// mark (while the host was downloading media or answering) names messages already
// handled; a host asks First() before it saves or answers one.
class THandledMessages final {
 public:
  explicit THandledMessages(std::size_t PKept = 1000) : FKept(PKept) {}

  // True the first time PId is seen, and remembers it (the oldest id is forgotten beyond
  // the bound); false for an id seen lately. A message without an id is always new.
  bool First(const QString &PId) {
    if (PId.isEmpty()) return true;
    if (FIds.contains(PId)) return false;
    FIds.insert(PId);
    FOrder.push_back(PId);
    if (FOrder.size() > FKept) {
      FIds.remove(FOrder.front());
      FOrder.pop_front();
    }
    return true;
  }

 private:
  std::size_t FKept;
  QSet<QString> FIds;
  std::deque<QString> FOrder;
};
