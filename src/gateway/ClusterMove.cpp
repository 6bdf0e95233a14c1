// Moving a session between nodes without a new scan. The owner drives it: the bot is
// stopped in order; its last events reach the stream (so the session's events keep one
// order across the move); its data folder is packed and sent to the target node in
// chunks over NATS request/reply (the servers authenticate both nodes), with the
// archive's SHA-256, which the target checks before it unpacks; the registry's owner key
// moves with a compare-and-set on its revision; the target takes the folder over and
// starts the bot, logged in; only then is the session removed here. A step that fails
// puts the key back (if it moved) and starts the session here again. At no moment do
// two nodes run it: the bot here is down before the key moves, and a node whose key
// another holds stops its bot.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QDateTime>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <memory>

#include <nats/nats.h>

#include "gateway/Cluster.h"
#include "gateway/ClusterLink.h"
#include "gateway/ClusterRegistry.h"
#include "gateway/ClusterRelay.h"
#include "gateway/Session.h"
#include "gateway/Supervisor.h"

namespace {

constexpr qint64 kChunkBytes = 256 * 1024;  // base64 in JSON stays well under 1 MB
// Holds for the last chunk too, whose answer comes only after the target has checked and unpacked
// the archive.
constexpr int kChunkTimeoutMs = 15000;
constexpr int kAdoptTimeoutMs = 30000;
constexpr int kStreamCatchUpMs = 30000;
constexpr int kTarTimeoutMs = 120000;

// Sends one JSON request to a node and blocks until the answer or the timeout, so it belongs on a
// pool thread. Success is the answer's body, which cannot be empty because it holds "ok": true;
// callers therefore test isEmpty(). An answer that cannot be decoded has no "ok" and fails as
// "refused".
QByteArray Ask(natsConnection* PConnection, const QByteArray& PSubject, const QJsonObject& PBody,
               int PTimeoutMs, QString& PError) {
  const QByteArray VData = QJsonDocument(PBody).toJson(QJsonDocument::Compact);
  natsMsg* VAnswer = nullptr;
  const natsStatus S = natsConnection_Request(&VAnswer, PConnection, PSubject.constData(),
                                              VData.constData(), int(VData.size()), PTimeoutMs);
  if (S != NATS_OK) {
    PError = QString::fromUtf8(natsStatus_GetText(S));
    return {};
  }
  const auto VResponse =
      TCluster::DecodeResponse(QByteArray(natsMsg_GetData(VAnswer), natsMsg_GetDataLength(VAnswer)));
  natsMsg_Destroy(VAnswer);
  const QByteArray V = VResponse ? VResponse->Body : QByteArray();
  const QJsonObject O = QJsonDocument::fromJson(V).object();
  if (!O.value(QStringLiteral("ok")).toBool()) {
    PError = O.value(QStringLiteral("error")).toString(QStringLiteral("refused"));
    return {};
  }
  return V;
}

// Blocks until tar ends, so it is called from pool threads only. A tar that cannot be started,
// runs past the limit, crashes or exits with a code other than 0 is a failure. POut may be null
// when the output is of no interest.
bool RunTar(const QStringList& PArgs, QByteArray* POut, QString& PError) {
  QProcess P;
  P.start(QStringLiteral("tar"), PArgs);
  if (!P.waitForFinished(kTarTimeoutMs) || P.exitStatus() != QProcess::NormalExit ||
      P.exitCode() != 0) {
    PError = QStringLiteral("tar failed: %1").arg(QString::fromLocal8Bit(P.readAllStandardError()));
    if (P.state() != QProcess::NotRunning) P.kill();
    return false;
  }
  if (POut) *POut = P.readAllStandardOutput();
  return true;
}

// The digest as lower-case hex, or empty when the file cannot be read.
QByteArray FileSha256(const QString& PFile) {
  QFile F(PFile);
  QCryptographicHash H(QCryptographicHash::Sha256);
  if (!F.open(QIODevice::ReadOnly) || !H.addData(&F)) return {};
  return H.result().toHex();
}

THttpResponse Json(int PStatus, const QJsonObject& PBody) {
  THttpResponse V;
  V.Status = PStatus;
  V.Body = QJsonDocument(PBody).toJson(QJsonDocument::Compact);
  return V;
}

}  // namespace

// A chain of asynchronous steps: Stop, CatchUp, Send, Adopt. They are defined last one first,
// because each captures the next by value. Blocking work goes to FForwarders and its result comes
// back through invokeMethod, so the supervisor, the registry and FMoving are used on this object's
// thread. The refusals below come before anything has changed and need no undoing; after them, a
// failed step goes through Fail. Later steps look the session up by name again rather than keep S.
void TCluster::Move(const QString& PName, const QString& PTo, const THttpReply& PReply) {
  TSession* S = FSupervisor.Find(PName);
  if (!S)
    return PReply(ErrorResponse(404, QStringLiteral("not_found"),
                                QStringLiteral("no session named \"%1\"").arg(PName)));
  if (!TClusterConfig::ValidNode(PTo))
    return PReply(ErrorResponse(400, QStringLiteral("invalid_argument"),
                                QStringLiteral("\"to\" must be a node's name")));
  if (PTo == FConfig.Node)
    return PReply(ErrorResponse(409, QStringLiteral("conflict"),
                                QStringLiteral("session \"%1\" is on node \"%2\" already")
                                    .arg(PName, PTo)));
  if (!FRegistry->Alive(PTo))
    return PReply(ErrorResponse(503, QStringLiteral("node_unavailable"),
                                QStringLiteral("node \"%1\" is not alive").arg(PTo)));
  // The key's later change starts from this node as the owner. A session not yet registered so is
  // turned away now, before its bot has been stopped for nothing.
  const auto It = FRegistry->Sessions().constFind(PName);
  if (It == FRegistry->Sessions().constEnd() || It->Node != FConfig.Node)
    return PReply(ErrorResponse(503, QStringLiteral("cluster_unavailable"),
                                QStringLiteral("session \"%1\" is not in the registry as this "
                                               "node's yet")
                                    .arg(PName)));
  if (FMoving.contains(PName))
    return PReply(ErrorResponse(409, QStringLiteral("conflict"),
                                QStringLiteral("session \"%1\" is being moved").arg(PName)));
  // Blocks a second move of the same session. It is taken out again in two places: in Restart
  // after a failure, and in the HandOver callback after success.
  FMoving.insert(PName);
  // What the steps share. Run and AutoReply hold the session's settings for the target; Run also
  // decides whether a failed move starts the bot here again. KeyMoved tells Fail whether there is
  // a key to put back.
  struct TMove {
    QString Name, To;
    bool Run = false, AutoReply = false;
    qint64 StartMs = 0;
    bool KeyMoved = false;
    QTimer CatchUp;
    QString Steps;  // each step's end, ms from the start
    void Mark(const char* PStep) {
      Steps += QStringLiteral(" %1 %2").arg(QLatin1String(PStep)).arg(
          QDateTime::currentMSecsSinceEpoch() - StartMs);
    }
  };
  auto V = std::make_shared<TMove>();
  V->Name = PName;
  V->To = PTo;
  // Noted before the stop, so it says what was wanted when the move was asked for. A session that
  // was not meant to run is started neither on the target nor here after a failure.
  V->Run = S->Row().Wanted == TWanted::Run;
  V->AutoReply = S->Row().AutoReply;
  V->StartMs = QDateTime::currentMSecsSinceEpoch();
  QPointer<TCluster> VSelf(this);
  std::fprintf(stderr, "tnuntio-gateway: moving session %s to node %s\n", qPrintable(PName),
               qPrintable(PTo));

  // Every failure ends here: the key back if it moved, the session started again here.
  const auto Fail = std::make_shared<std::function<void(const QString&)>>();
  *Fail = [this, VSelf, V, PReply](const QString& PWhy) {
    if (!VSelf) return;
    const auto Restart = [this, V, PReply, PWhy] {
      FMoving.remove(V->Name);
      if (TSession* S = FSupervisor.Find(V->Name); S && V->Run) FSupervisor.Start(*S);
      std::fprintf(stderr, "tnuntio-gateway: session %s stays on this node: %s\n",
                   qPrintable(V->Name), qPrintable(PWhy));
      PReply(ErrorResponse(502, QStringLiteral("move_failed"),
                           QStringLiteral("session \"%1\" stays on node \"%2\": %3")
                               .arg(V->Name, FConfig.Node, PWhy)));
    };
    // While the key still names this node, the bot can start at once. Otherwise the restart waits
    // until the registry has answered the change back.
    if (!V->KeyMoved) return Restart();
    FRegistry->SetOwner(V->Name, V->To, FConfig.Node, [Restart](bool) { Restart(); });
  };

  // 4. the target takes the folder over and starts the bot; the session leaves here.
  const auto Adopt = [this, VSelf, V, Fail, PReply] {
    // Read here and handed to the worker as a plain pointer, so the worker does not touch FLink.
    natsConnection* VConnection = FLink->Connection();
    const QJsonObject VAsk{{QStringLiteral("kind"), QStringLiteral("adopt")},
                           {QStringLiteral("session"), V->Name},
                           {QStringLiteral("autoReply"), V->AutoReply},
                           {QStringLiteral("start"), V->Run}};
    const QByteArray VSubject = "tnuntio.node." + V->To.toUtf8();
    // The request may block for up to 30 seconds, which would hold up this object's thread and
    // every session served on it.
    FForwarders.start([this, VSelf, V, Fail, PReply, VConnection, VAsk, VSubject] {
      QString VError;
      const bool VOk = !Ask(VConnection, VSubject, VAsk, kAdoptTimeoutMs, VError).isEmpty();
      QMetaObject::invokeMethod(this, [this, VSelf, V, Fail, PReply, VOk, VError] {
        if (!VSelf) return;
        if (!VOk) return (*Fail)(QStringLiteral("node \"%1\" did not start it: %2").arg(V->To, VError));
        V->Mark("started");
        // Answered once nothing of it is left here.
        FSupervisor.HandOver(V->Name, V->To, [this, V, PReply](const QString& PError) {
          FMoving.remove(V->Name);
          const qint64 VMs = QDateTime::currentMSecsSinceEpoch() - V->StartMs;
          // By now the target runs the session, so an error in clearing up here is only logged and
          // the move still answers 200. Going through Fail would bring up a second bot.
          if (!PError.isEmpty())
            std::fprintf(stderr, "tnuntio-gateway: session %s moved, but here: %s\n",
                         qPrintable(V->Name), qPrintable(PError));
          std::fprintf(stderr, "tnuntio-gateway: session %s moved to node %s in %lld ms (ms:%s)\n",
                       qPrintable(V->Name), qPrintable(V->To), static_cast<long long>(VMs),
                       qPrintable(V->Steps));
          PReply(Json(200, {{QStringLiteral("name"), V->Name},
                            {QStringLiteral("node"), V->To},
                            {QStringLiteral("movedInMs"), VMs}}));
        });
      });
    });
  };

  // 3. the folder packed and sent; then the key moves to the target.
  const auto Send = [this, VSelf, V, Fail, Adopt] {
    natsConnection* VConnection = FLink->Connection();
    const QString VSessions = FGateway.SessionsFolder;
    const QByteArray VSubject = "tnuntio.node." + V->To.toUtf8();
    FForwarders.start([this, VSelf, V, Fail, Adopt, VConnection, VSessions, VSubject] {
      QString VError;
      // The leading dot and the "outgoing" part keep this archive apart from session folders and
      // from the ".incoming-" archives that Receive writes in the same folder.
      const QString VArchive = VSessions + QStringLiteral("/.outgoing-%1.tar.gz").arg(V->Name);
      // With -C the member names begin with the session's name, not with a path of this machine;
      // the target accepts no others. Entries that match Singleton* in the session's folder do not
      // travel.
      bool VOk = RunTar({"-czf", VArchive, "-C", VSessions, "--exclude=" + V->Name + "/Singleton*",
                         V->Name},
                        nullptr, VError);
      const QByteArray VSum = VOk ? FileSha256(VArchive) : QByteArray();
      QFile VFile(VArchive);
      if (VOk && (VSum.isEmpty() || !VFile.open(QIODevice::ReadOnly))) {
        VOk = false;
        VError = QStringLiteral("the folder cannot be read");
      }
      const qint64 VTotal = VOk ? VFile.size() : 0;
      // One chunk at a time, each sent only after the one before was accepted, since the target
      // appends them in order. An archive of 600000 bytes goes out at offsets 0, 262144 and
      // 524288; the third chunk has 75712 bytes, reaches the total and is marked last.
      for (qint64 VOffset = 0; VOk && (VOffset < VTotal || VOffset == 0);) {
        const QByteArray VChunk = VFile.read(kChunkBytes);
        const bool VLast = VOffset + VChunk.size() >= VTotal;
        VOk = !Ask(VConnection, VSubject,
                   {{QStringLiteral("kind"), QStringLiteral("receive")},
                    {QStringLiteral("session"), V->Name},
                    {QStringLiteral("offset"), VOffset},
                    {QStringLiteral("total"), VTotal},
                    {QStringLiteral("sha256"), QString::fromLatin1(VSum)},
                    {QStringLiteral("last"), VLast},
                    {QStringLiteral("data"), QString::fromLatin1(VChunk.toBase64())}},
                   kChunkTimeoutMs, VError)
                   .isEmpty();
        VOffset += VChunk.size();
        if (VLast) break;
      }
      // Closed and removed whether or not the sending worked, so no copy of the session's data
      // stays behind in the archive.
      VFile.close();
      QFile::remove(VArchive);
      QMetaObject::invokeMethod(this, [this, VSelf, V, Fail, Adopt, VOk, VError] {
        if (!VSelf) return;
        if (!VOk)
          return (*Fail)(QStringLiteral("the folder did not reach node \"%1\": %2").arg(V->To, VError));
        V->Mark("sent");
        // Reached only when the last chunk was answered with ok, which means that the folder is
        // already unpacked on the target. A key that names the target thus has a folder behind it.
        FRegistry->SetOwner(V->Name, FConfig.Node, V->To, [V, Fail, Adopt](bool POk) {
          if (!POk) return (*Fail)(QStringLiteral("the registry's key changed meanwhile"));
          V->Mark("key");
          // Set before Adopt, so that a failure there puts the key back. When the change itself
          // was refused it stays false, and Fail leaves the key alone.
          V->KeyMoved = true;
          Adopt();
        });
      });
    });
  };

  // 2. the session's last events in the stream before any of the target's.
  const auto CatchUp = [this, VSelf, V, Fail, Send] {
    // Looked up after the stop, so events the bot produced while stopping are counted. A session
    // that is gone gives 0.
    TSession* S = FSupervisor.Find(V->Name);
    const qint64 VLast = S ? S->State().LastEventId : 0;
    const qint64 VDeadline = QDateTime::currentMSecsSinceEpoch() + kStreamCatchUpMs;
    V->CatchUp.setInterval(20);
    QObject::connect(&V->CatchUp, &QTimer::timeout, this, [this, V, Fail, Send, VLast, VDeadline] {
      // With a last event of 500 and the cursor at 497, the timer looks again every 20 ms until
      // the cursor reaches 500. After 30 seconds the move is given up; the key has not moved yet,
      // so the bot simply starts here again.
      if (FRelay->Cursor() >= VLast) {
        V->CatchUp.stop();
        V->Mark("in-stream");
        return Send();
      }
      if (QDateTime::currentMSecsSinceEpoch() > VDeadline) {
        V->CatchUp.stop();
        (*Fail)(QStringLiteral("its events did not reach the stream in time"));
      }
    });
    V->CatchUp.start();
  };

  // 1. the bot stopped in order.
  FSupervisor.Stop(*S, [VSelf, V, CatchUp] {
    V->Mark("stopped");
    if (VSelf) CatchUp();
  });
}

// Takes one chunk of the archive; the last one also sets off the check and the unpacking. Nothing
// is remembered between chunks but the file itself, whose size is the next offset expected.
// Refusals travel as status 200 with "ok" false, because Ask on the other side reads the body and
// not the status.
void TCluster::Receive(const QJsonObject& PAsk, const THttpReply& PReply) {
  const auto Answer = [PReply](bool POk, const QString& PError = {}) {
    QJsonObject V{{QStringLiteral("ok"), POk}};
    if (!POk) V.insert(QStringLiteral("error"), PError);
    PReply(Json(200, V));
  };
  const QString VName = PAsk.value(QStringLiteral("session")).toString();
  // Checked before anything else, because the name becomes part of file paths and of tar's
  // arguments.
  if (!TSupervisor::ValidName(VName)) return Answer(false, QStringLiteral("no session name"));
  // Unpacking replaces the session's folder, which must not happen to one that is in use here.
  if (FSupervisor.Find(VName)) return Answer(false, QStringLiteral("the session is here already"));
  const QString VSessions = FGateway.SessionsFolder;
  QDir().mkpath(VSessions);
  const QString VArchive = VSessions + QStringLiteral("/.incoming-%1.tar.gz").arg(VName);
  // A missing offset becomes -1, which no file size equals, so such a chunk is refused.
  const qint64 VOffset = PAsk.value(QStringLiteral("offset")).toInteger(-1);
  QFile VFile(VArchive);
  // The archive is written only where this node keeps its sessions, never through a link.
  if (VOffset == 0) {
    QFile::remove(VArchive);
  } else if (QFileInfo(VArchive).isSymLink() || VFile.size() != VOffset) {
    return Answer(false, QStringLiteral("a chunk came out of order"));
  }
  if (!VFile.open(QIODevice::WriteOnly | QIODevice::Append))
    return Answer(false, QStringLiteral("the archive cannot be written"));
  VFile.write(QByteArray::fromBase64(PAsk.value(QStringLiteral("data")).toString().toLatin1()));
  VFile.close();
  if (!PAsk.value(QStringLiteral("last")).toBool()) return Answer(true);

  const qint64 VTotal = PAsk.value(QStringLiteral("total")).toInteger(-1);
  const QByteArray VSum = PAsk.value(QStringLiteral("sha256")).toString().toLatin1();
  // Hashing and unpacking can take long, so they leave the calling thread. The answer is given
  // from the pool thread, and the lambda takes copies only, with no use of this object.
  FForwarders.start([VArchive, VSessions, VName, VTotal, VSum, Answer] {
    QString VError;
    // Every way out below passes here, so the archive is removed on success and on failure alike.
    const auto Done = [&](bool POk) {
      QFile::remove(VArchive);
      Answer(POk, VError);
    };
    // The size is compared first, so a short archive is refused without being hashed.
    if (QFileInfo(VArchive).size() != VTotal || FileSha256(VArchive) != VSum) {
      VError = QStringLiteral("the archive's checksum does not match");
      return Done(false);
    }
    // Every member lies inside the session's own folder.
    QByteArray VList;
    if (!RunTar({"-tzf", VArchive}, &VList, VError)) return Done(false);
    // For session "s1" the member "s1/db" passes. "s10/db" fails because the prefix includes the
    // slash, and "s1/../s2" has the prefix but fails on its ".." part. One bad name refuses the
    // whole archive before a file is unpacked.
    for (const QByteArray& L : VList.split('\n')) {
      if (L.isEmpty()) continue;
      const QString M = QString::fromUtf8(L);
      if ((M != VName && !M.startsWith(VName + u'/')) || M.split(u'/').contains(QStringLiteral(".."))) {
        VError = QStringLiteral("the archive holds something outside the session's folder");
        return Done(false);
      }
    }
    std::error_code VIgnored;
    // Clears what an earlier stay of the session left here; unpacking over it would mix old files
    // with new ones.
    std::filesystem::remove_all((VSessions + u'/' + VName).toStdString(), VIgnored);
    // With --no-same-owner the files belong to the user this gateway runs as, even when that is
    // root, and not to the owner recorded on the other machine.
    Done(RunTar({"-xzf", VArchive, "-C", VSessions, "--no-same-owner"}, nullptr, VError));
  });
}

// The target's last step. It relies on Receive having unpacked the folder and on the key having
// been moved here before the request was sent; it checks both itself and creates nothing if either
// is missing.
void TCluster::Adopt(const QJsonObject& PAsk, const THttpReply& PReply) {
  const QString VName = PAsk.value(QStringLiteral("session")).toString();
  const auto Answer = [PReply](bool POk, const QString& PError) {
    QJsonObject V{{QStringLiteral("ok"), POk}};
    if (!POk) V.insert(QStringLiteral("error"), PError);
    PReply(Json(200, V));
  };
  if (!TSupervisor::ValidName(VName) || !QFileInfo(FGateway.SessionsFolder + u'/' + VName).isDir())
    return Answer(false, QStringLiteral("no folder for the session here"));
  // Started here only on the lease: the key, read from the bucket, names this node.
  QPointer<TCluster> VSelf(this);
  // The other node changed the key a moment ago, so the registry's copy here may still show the
  // old owner. Hence the fresh read before the entry is judged.
  FRegistry->Refresh(VName, [this, VSelf, VName, PAsk, Answer](bool POk) {
    if (!VSelf) return;
    const auto E = FRegistry->Sessions().constFind(VName);
    if (!POk || E == FRegistry->Sessions().constEnd() || E->Node != FConfig.Node)
      return Answer(false, QStringLiteral("the registry does not name node \"%1\"").arg(FConfig.Node));
    QString VError;
    // A request without "start" starts the bot; one without "autoReply" leaves that off.
    if (FSupervisor.Create(VName, PAsk.value(QStringLiteral("autoReply")).toBool(),
                           PAsk.value(QStringLiteral("start")).toBool(true),
                           VError) != TSupervisor::TCreate::Created)
      return Answer(false, VError);
    // Done before the answer: once the old owner hears ok it lets the session go, and requests for
    // it must already find a subscriber here.
    Subscribe(VName);
    Answer(true, {});
    Sync();
  });
}

// Moves this node's sessions away one after another. Next takes a name, runs Move, and is called
// again from Move's reply. A session that cannot be moved is listed under "failed" and does not
// stop the rest, so the answer is 200 either way and the caller has to look at both lists.
void TCluster::Drain(const THttpReply& PReply) {
  struct TDrain {
    QStringList Left;
    QJsonArray Moved, Failed;
  };
  auto V = std::make_shared<TDrain>();
  // Names and not pointers, since the sessions leave the supervisor while the list is worked
  // through.
  for (const TSession* S : FSupervisor.Sessions()) V->Left << S->Name();
  auto Next = std::make_shared<std::function<void()>>();
  QPointer<TCluster> VSelf(this);
  *Next = [this, VSelf, V, Next, PReply] {
    if (!VSelf) return;
    if (V->Left.isEmpty()) {
      // Cleared when the list is done, even if some sessions stayed, so the node then takes new
      // sessions again.
      FDraining = false;
      return PReply(Json(200, {{QStringLiteral("node"), FConfig.Node},
                               {QStringLiteral("moved"), V->Moved},
                               {QStringLiteral("failed"), V->Failed}}));
    }
    const QString VName = V->Left.takeFirst();
    // Asked again for each session, not once for the whole drain. No name, or this node's own,
    // means there is nowhere to move it.
    const QString VTo = Place();
    if (VTo.isEmpty() || VTo == FConfig.Node) {
      V->Failed << QJsonObject{{QStringLiteral("name"), VName},
                               {QStringLiteral("error"), QStringLiteral("no other live node")}};
      return (*Next)();
    }
    Move(VName, VTo, [this, V, Next, VName, VTo](THttpResponse PResponse) {
      // Brings the result to this object's thread before the shared lists are changed and the next
      // move begins.
      QMetaObject::invokeMethod(this, [V, Next, VName, VTo, PResponse] {
        if (PResponse.Status == 200)
          V->Moved << QJsonObject{{QStringLiteral("name"), VName}, {QStringLiteral("to"), VTo}};
        else
          V->Failed << QJsonObject{
              {QStringLiteral("name"), VName},
              {QStringLiteral("error"),
               QJsonDocument::fromJson(PResponse.Body).object().value(QStringLiteral("error"))}};
        (*Next)();
      });
    });
  };
  // Set before the first step: without sessions that call finishes the drain and clears the flag
  // at once, and setting it afterwards would leave it on.
  FDraining = true;
  (*Next)();
}
