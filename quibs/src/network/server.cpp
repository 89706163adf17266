#include "network/server.h"

#include <algorithm>
#include <utility>

#include "app/engine_state.h"
#include "app/event.h"
#include "app/i_app.h"
#include "io/log_message.h"
#include "network/endpoint_text.h"
#include "network/listen_thread_owners.h"
#include "network/network.h"
#include "network/send_pass.h"
#include "network/server_listen_thread.h"
#include "network/server_observer.h"

namespace Quibs::Network {

void Server::IObserver::OnServerNotice(Server* /*server*/) {}

void Server::IObserver::OnClientRefused(Server* /*server*/, const WideString& /*peer*/, RefusalReason /*reason*/) {}

Server::Server() { Startup(); }

Server::~Server() {
    QUIBS_CHECK_THREAD(mainThread_);
    observers_.RemoveAll();  // a worker may be walking the list: its array stays

    if (listenThread_ != nullptr) {
        ListenThreadOwners::Remove(listenThread_.get());
        listenThread_.reset();  // joins; the listening socket is closed
    }

    {
        Platform::MutexLock hold(&mutex_);
        // Deleting a client joins its worker, which never takes mutex_.
        clients_.clear();
        clientCount_.store(0);
        retired_.clear();
    }
    announced_.clear();

    port_.store(0);
    state_.store(ServerState::Idle);

    App::IApp* app = App::currentApp.load();
    if (app != nullptr) {
        app->PurgeEvents(this);
    }
    Cleanup();
}

bool Server::Start(SendMode sendMode, int32_t port, uint32_t maxClients) {
    QUIBS_CHECK_THREAD(mainThread_);
    if (state_.load() != ServerState::Idle) {
        return false;
    }
    sendMode_.store(sendMode);
    port_.store(port);
    maxClients_.store(maxClients);

    if (listenThread_ != nullptr) {
        ListenThreadOwners::Remove(listenThread_.get());
        listenThread_.reset();
    }
    listenThread_ = std::make_unique<ListenThread>();
    ListenThreadOwners::Enter(listenThread_.get(), this);
    listenThread_->Start();  // raises std::system_error when no thread can be created

    state_.store(ServerState::Listening);
    return true;
}

int32_t Server::ListeningPort() const {
    QUIBS_CHECK_THREAD(mainThread_);
    const ListenThread* thread = listenThread_.get();
    return thread != nullptr ? thread->BoundPort() : 0;
}

int32_t Server::ListenError() const {
    // As for ListeningPort: listenThread_ only changes on the main thread.
    const ListenThread* thread = listenThread_.get();
    return thread != nullptr ? thread->OpenError() : 0;
}

uint32_t Server::BytesSent() const {
    Platform::MutexLock hold(&mutex_);
    return bytesSent_;
}

bool Server::AcceptClient(Platform::SocketHandle socket, const Platform::IPv4Endpoint* peer) {
    Platform::MutexLock hold(&mutex_);

    // Without an application object the client would never be updated: its end would never be
    // reported, so it would hold a place among the clients for good. Refuse the connection.
    App::IApp* app = App::currentApp.load();
    if (app == nullptr) {
        return false;
    }
    if (clients_.size() >= maxClients_.load()) {
        Platform::IPv4Endpoint asked;
        if (peer == nullptr && Platform::GetPeerEndpoint(socket, &asked)) {
            peer = &asked;
        }
        const WideString peerText = peer != nullptr ? EndpointText(*peer) : WideString();
        std::shared_ptr<App::Event> event = App::Event::Create();
        event->type.store(ClientRefusedEvent);
        event->index = static_cast<int32_t>(socket);
        event->sender = this;
        event->callback = [this, peerText](const App::Event& /*event*/) {
            ReportRefusal(peerText, RefusalReason::ClientLimit);
        };
        app->PostEvent(false, std::move(event));
        return false;
    }

    auto client = std::make_unique<Client>();
    client->AddObserver(this);  // before the worker starts: it may call OnWorkerData at once
    Client* raw = client.get();
    const uint64_t serial = raw->Serial();

    if (!raw->Attach(socket, sendMode_.load(), peer)) {
        // No thread for its worker: this connection is refused (the caller closes it), the
        // others are served on, and the next connection is tried afresh.
        LogRefusedWithoutThread(socket);
        return false;
    }

    auto existing = clients_.find(socket);
    if (existing != clients_.end()) {
        // The system reused the socket value of a connection that ended (its worker closed the
        // socket) before the main thread processed that end. The old client may be inside its
        // own Update at this moment: hand it to the main thread instead of deleting it here.
        retired_.push_back(std::move(existing->second));
        clients_.erase(existing);
    }
    clients_.emplace(socket, std::move(client));
    clientCount_.store(static_cast<int32_t>(clients_.size()));

    std::shared_ptr<App::Event> event = App::Event::Create();
    event->type.store(ClientConnectedEvent);
    event->index = static_cast<int32_t>(socket);
    event->sender = this;
    event->callback = [this, socket, serial](const App::Event& /*event*/) { AnnounceClient(socket, serial); };
    app->PostEvent(false, std::move(event));
    return true;
}

void Server::LogRefusedWithoutThread(Platform::SocketHandle socket) {
    Platform::IPv4Endpoint peer;
    if (Platform::GetPeerEndpoint(socket, &peer)) {
        QUIBS_LOG(LogLevel::Warning, u"connection from %d.%d.%d.%d:%d refused: no thread can be made for it",
                  static_cast<int>(peer.address >> 24), static_cast<int>((peer.address >> 16) & 0xFF),
                  static_cast<int>((peer.address >> 8) & 0xFF), static_cast<int>(peer.address & 0xFF),
                  static_cast<int>(peer.port));
    } else {
        QUIBS_LOG(LogLevel::Warning, u"connection refused: no thread can be made for it");
    }
}

void Server::AnnounceClient(Platform::SocketHandle socket, uint64_t serial) {
    QUIBS_CHECK_THREAD(mainThread_);
    Client* client = nullptr;
    std::vector<std::unique_ptr<Client>> retired;
    {
        Platform::MutexLock hold(&mutex_);
        // The event dispatch is never inside a client's Update: replaced clients can go now.
        retired.swap(retired_);
        auto found = clients_.find(socket);
        // The serial tells the client that was posted from a later one under the same value,
        // which is announced by its own event.
        if (found != clients_.end() && found->second->Serial() == serial) {
            client = found->second.get();
        }
    }
    // A replaced client's connection has ended: its end comes before the newcomer's arrival.
    for (std::unique_ptr<Client>& replaced : retired) {
        TellGone(replaced.get());
    }
    retired.clear();
    if (client == nullptr) {
        return;  // it ended (and was removed) before the announcement: nobody is told
    }
    announced_.insert(client->Serial());
    for (int32_t i = 0; i < observers_.Count(); ++i) {
        IObserver* observer = observers_.Get(i);
        if (observer != nullptr) {
            observer->OnClientConnected(this, client);
        }
    }
}

void Server::ReportRefusal(const WideString& peer, RefusalReason reason) {
    for (int32_t i = 0; i < observers_.Count(); ++i) {
        IObserver* observer = observers_.Get(i);
        if (observer != nullptr) {
            observer->OnClientRefused(this, peer, reason);
        }
    }
}

int Server::Send(const void* bytes, int count) {
    QUIBS_CHECK_THREAD(mainThread_);
    Platform::MutexLock hold(&mutex_);
    if (bytes == nullptr || count <= 0) {
        return 0;
    }
    // The Direct clients in one pass, so that peers that stopped reading hold the broadcast for
    // one wait together; the others (Queued) take the bytes through their own Send.
    SendPass pass(static_cast<const uint8_t*>(bytes), count);
    int total = 0;
    for (auto& entry : clients_) {
        if (!pass.Add(*entry.second)) {
            total += std::max(0, entry.second->Send(bytes, count));
        }
    }
    total += pass.Run();
    bytesSent_ += static_cast<uint32_t>(total);
    return total;
}

void Server::TellGone(Client* client) {
    if (announced_.erase(client->Serial()) == 0) {
        return;  // never announced (or already told): observers never counted it
    }
    for (int32_t i = 0; i < observers_.Count(); ++i) {
        IObserver* observer = observers_.Get(i);
        if (observer != nullptr) {
            observer->OnClientDisconnected(this, client);
        }
    }
}

void Server::OnStateChanged(Client* client, ConnectionState state) {
    QUIBS_CHECK_THREAD(mainThread_);
    if (!IsEndState(state)) {
        return;
    }
    // Also for a client that was replaced under its socket value: it may have been announced.
    TellGone(client);
    RemoveClient(client);
}

void Server::RemoveClient(Client* client) {
    Platform::MutexLock hold(&mutex_);
    for (auto entry = clients_.begin(); entry != clients_.end(); ++entry) {
        if (entry->second.get() == client) {
            // Take it out of the map before deleting it, so that the map never holds a client
            // being destroyed. Deleting joins its worker, which never takes mutex_.
            std::unique_ptr<Client> departed = std::move(entry->second);
            clients_.erase(entry);
            clientCount_.store(static_cast<int32_t>(clients_.size()));
            departed.reset();
            return;
        }
    }
    for (auto entry = retired_.begin(); entry != retired_.end(); ++entry) {
        if (entry->get() == client) {
            std::unique_ptr<Client> departed = std::move(*entry);
            retired_.erase(entry);
            departed.reset();
            return;
        }
    }
}

void Server::OnWorkerStateChanged(Client* /*client*/, ConnectionState /*state*/) {}

void Server::OnDataReceived(Client* /*client*/, const uint8_t* /*bytes*/, int /*count*/) {}

bool Server::OnWorkerData(Client* client, const uint8_t* bytes, int count) {
    for (int32_t i = 0; i < observers_.Count(); ++i) {
        IObserver* observer = observers_.Get(i);
        if (observer != nullptr) {
            observer->OnClientData(this, client, bytes, count);
        }
    }
    bytesReceived_.fetch_add(static_cast<uint32_t>(count));
    return true;
}

void Server::OnInterval(Client* /*client*/) {}

}  // namespace Quibs::Network
