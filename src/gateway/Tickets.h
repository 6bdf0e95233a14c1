#pragma once

// Short-lived, single-use stand-ins for the API key, for the requests a browser cannot
// give a header: a WebSocket upgrade and an <img>'s request. A client holding the key
// asks for one (POST /api/tickets) and puts it in the query as "ticket"; the first
// request that carries it within its lifetime (30 s) takes it, and it is gone. A ticket in a URL
// that ends up in a log or a history is worth nothing by then. Thread-safe: issued on
// the main thread, taken on the HTTP server's I/O thread.

#include <QByteArray>

#include <chrono>
#include <deque>
#include <mutex>

#include "gateway/Routes.h"

// The routes a ticket opens: the event stream and the login code's picture.
bool TakesTicket(TRouteId PId);

class TTickets final {
 public:
  static constexpr int kLifetimeMs = 30000;
  // Tickets outstanding at most; a new one beyond that pushes out the oldest.
  static constexpr int kMaxOutstanding = 256;

  explicit TTickets(int PLifetimeMs = kLifetimeMs) : FLifetimeMs(PLifetimeMs) {}
  int LifetimeMs() const { return FLifetimeMs; }

  // A fresh ticket: 32 bytes of the system's random source as unpadded Base64url (43
  // characters). Empty when the random source fails.
  QByteArray Issue();
  // True once for a ticket issued less than LifetimeMs ago; it cannot be taken again.
  bool Take(const QByteArray& PTicket);

 private:
  using TClock = std::chrono::steady_clock;
  struct TEntry {
    QByteArray Hash;  // SHA-256 of the ticket: the ticket itself is kept nowhere
    TClock::time_point Expires;
  };
  void DropExpired(TClock::time_point PNow);

  const int FLifetimeMs;
  std::mutex FMutex;
  std::deque<TEntry> FEntries;  // oldest first
};
