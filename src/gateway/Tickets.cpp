/*
 * Keeps a short list of hashed random tickets and lets a caller redeem one once. Issue and Take
 * both hash the ticket, lock FMutex and call DropExpired, which looks only at the front: entries
 * share one lifetime, so they expire in the order they were added.
 */
#include "gateway/Tickets.h"

#include <openssl/crypto.h>

#include "gateway/ApiKey.h"

bool TakesTicket(TRouteId PId) { return PId == TRouteId::Events || PId == TRouteId::QrPng; }

QByteArray TTickets::Issue() {
  const QByteArray VTicket = ApiKey::NewKey();
  if (VTicket.isEmpty()) return {};
  const auto VNow = TClock::now();
  std::lock_guard VLock(FMutex);
  DropExpired(VNow);
  if (FEntries.size() >= size_t(kMaxOutstanding)) FEntries.pop_front();
  FEntries.push_back({ApiKey::Hash(VTicket), VNow + std::chrono::milliseconds(FLifetimeMs)});
  return VTicket;
}

bool TTickets::Take(const QByteArray& PTicket) {
  if (PTicket.isEmpty()) return false;
  const QByteArray VHash = ApiKey::Hash(PTicket);
  std::lock_guard VLock(FMutex);
  DropExpired(TClock::now());
  for (auto It = FEntries.begin(); It != FEntries.end(); ++It) {
    // CRYPTO_memcmp takes equally long wherever two hashes differ, so timing gives no hint.
    if (CRYPTO_memcmp(It->Hash.constData(), VHash.constData(), size_t(VHash.size())) != 0)
      continue;
    FEntries.erase(It);
    return true;
  }
  return false;
}

void TTickets::DropExpired(TClock::time_point PNow) {
  while (!FEntries.empty() && FEntries.front().Expires <= PNow) FEntries.pop_front();
}
