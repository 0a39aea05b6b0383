/*
 * Serves open hand-off requests on a local socket owned by the running instance. listen claims the
 * socket path, first checking for a live instance and clearing a stale file. acceptConnections
 * closes peers whose user id differs from this process's effective user id. Each remaining
 * connection gets a HandoffConnection, which reads one newline-ended line, decodes it, sends an
 * answer and disconnects. Only a well-formed request reaches the handler, and only after its
 * answer has been written; its open list is first filtered to existing absolute regular files.
 */
#include "Lorvane/Shell/OpenHandoffReceiver.h"

#include "LorvaneCore/Log/Logger.h"
#include "LorvaneShare/HandoffClient.h"
#include "LorvaneShare/HandoffSocket.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace lorvane {

namespace {

constexpr int readLimitMilliseconds = 2000;

// The existing regular files among the request's absolute paths, in order.
share::HandoffRequest keepingExistingFiles(const share::HandoffRequest& request) {
    // A reopen request carries no files to check, so it passes through unchanged.
    if (request.reopen) return request;
    std::vector<std::string> files;
    for (const std::string& path : request.open) {
        std::error_code error;
        // Relative paths are dropped. is_regular_file follows links and gives false on any error,
        // so missing or unreadable paths are left out as well.
        if (fs::path(path).is_absolute() && fs::is_regular_file(path, error)) files.push_back(path);
    }
    return share::HandoffRequest::opening(std::move(files));
}

// One connection: reads its line within the time and size limits, answers and closes.
class HandoffConnection : public QObject {
public:
    // The connection is parented to its socket and dies with it. The socket deletes itself once it
    // disconnects.
    HandoffConnection(QLocalSocket* socket, OpenHandoffReceiver::Handler& handler)
        : QObject(socket), socket_(socket), handler_(handler) {
        connect(socket_, &QLocalSocket::readyRead, this, &HandoffConnection::read);
        connect(socket_, &QLocalSocket::disconnected, socket_, &QObject::deleteLater);
        // The timer is bound to this object, so it is cancelled if the connection is destroyed
        // first. Once an answer has been sent, answer() ignores the late call.
        QTimer::singleShot(readLimitMilliseconds, this, [this] { answer(false, "no request within 2 s"); });
        // Reads at once, because data that arrived before the readyRead connection would raise no
        // further signal.
        read();
    }

private:
    void read() {
        if (answered_) return;
        buffer_ += socket_->readAll();
        const qsizetype end = buffer_.indexOf('\n');
        if (end < 0) {
            // Without a newline, a buffer that has reached the shared byte limit is refused rather
            // than left to grow.
            if (static_cast<size_t>(buffer_.size()) >= share::maximumHandoffBytes) answer(false, "request too long");
            return;
        }
        const QByteArray line = buffer_.left(end);
        const auto request = share::decodeHandoff(std::string_view(line.constData(), static_cast<size_t>(line.size())));
        if (!request) return answer(false, "malformed request");
        // The answer is written before the handler runs, so the sender gets its reply even if
        // handling takes time.
        answer(true, {});
        handler_(keepingExistingFiles(*request));
    }

    void answer(bool ok, const std::string& refusal) {
        // Both the timeout and a read can reach this point, and only the first one answers.
        if (answered_) return;
        answered_ = true;
        if (!ok) log("Открытие файлов: запрос отклонён — " + refusal);
        socket_->write(QByteArray::fromStdString(share::encodeHandoffAnswer(ok)));
        socket_->flush();
        socket_->disconnectFromServer();
    }

    QLocalSocket* socket_;
    OpenHandoffReceiver::Handler& handler_;
    QByteArray buffer_;
    bool answered_ = false;
};

}  // namespace

OpenHandoffReceiver::OpenHandoffReceiver(Handler handler, PeerUser peerUser, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), peerUser_(std::move(peerUser)), server_(new QLocalServer(this)) {
    connect(server_, &QLocalServer::newConnection, this, &OpenHandoffReceiver::acceptConnections);
}

OpenHandoffReceiver::~OpenHandoffReceiver() {
    // The socket file is unlinked after closing, so a later start finds no leftover file at the
    // path.
    if (server_->isListening()) {
        const std::string path = server_->fullServerName().toStdString();
        server_->close();
        ::unlink(path.c_str());
    }
}

OpenHandoffReceiver::Start OpenHandoffReceiver::listen(const fs::path& socket) {
    if (const auto refusal = share::prepareSocketFolder(socket.parent_path())) {
        log("Открытие файлов: папка сокета отклонена — " + *refusal);
        return Start::unavailable;
    }
    std::error_code error;
    // symlink_status does not follow links, so a link or any other item at the path counts as
    // occupying it.
    const fs::file_status existing = fs::symlink_status(socket, error);
    if (fs::exists(existing)) {
        // A path that still answers belongs to a live instance and is left alone. Only a path that
        // does not answer is treated as stale.
        if (share::listenerAnswers(socket)) return Start::anotherInstance;
        if (fs::is_directory(existing) || !fs::remove(socket, error)) {
            log("Открытие файлов: не удаётся занять " + socket.string());
            return Start::unavailable;
        }
        log("Открытие файлов: убран оставленный сокет " + socket.string());
    }
    if (!server_->listen(QString::fromStdString(socket.string()))) {
        // Listening can also fail because another instance took the path in the meantime, so the
        // path is probed again before reporting failure.
        if (share::listenerAnswers(socket)) return Start::anotherInstance;
        log("Открытие файлов: не удаётся слушать " + socket.string() + " — " + server_->errorString().toStdString());
        return Start::unavailable;
    }
    ::chmod(socket.c_str(), 0600);
    return Start::listening;
}

std::optional<uid_t> OpenHandoffReceiver::socketPeerUser(qintptr socketDescriptor) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    // SO_PEERCRED gives the peer's credentials for a Unix-domain socket. If the call fails, the
    // peer user is unknown.
    if (::getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    return credentials.uid;
}

void OpenHandoffReceiver::acceptConnections() {
    // Drains every pending connection, since one newConnection signal may stand for several.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        socket->setParent(this);
        // An unknown peer (nullopt) never equals the effective user id, so such a peer is closed
        // too.
        if (peerUser_(socket->socketDescriptor()) != ::geteuid()) {
            log("Открытие файлов: соединение другого пользователя закрыто");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        new HandoffConnection(socket, handler_);
    }
}

}  // namespace lorvane
