#pragma once
// Who may talk to the central server: each store's own secret, and the
// stores the operator allows without one.
//
// A store proves who it is with HTTP Basic, user "loja" followed by its code
// ("loja12") and the secret the operator created for it, which the agent
// takes from its LINKCENTRAL ("https://loja12:SEGREDO@central.example/").
// The server keeps only a salted PBKDF2-HMAC-SHA256 hash of each secret; a
// secret is shown once, when it is created, and never again.
//
// Which request needs what (AutorizarPedido, the only place this is decided):
// - "enviar/N", "obterindiceenvio/N/..", "receber/N/..": store N's secret;
//   or no credentials at all when the operator allowed store N without one
//   (an agent that cannot send them). Credentials that are sent are always
//   checked, also for such a store.
// - "estruturabd": any store's valid secret; without credentials only while
//   some store is allowed without one (that store needs the list too).
// - Anything else ("status" and what an operator reads): as before, without
//   credentials. It stores nothing and serves no store's commands; keep it
//   from the open network by the address the server listens on.
// A refusal is a 401 answer with `WWW-Authenticate: Basic realm="ondaris"`
// and a text that says what is missing, never the secret; it comes before
// the body is read, so nothing of the request is stored.
//
// A database without any credential (a new central server, or one from
// before credentials) refuses every store: nothing is open by default. The
// server says so when it starts (AvisoAoIniciar), naming the stores it knows
// that have neither a secret nor the operator's allowance, so a chain that
// upgrades learns at once what to create.
//
// The rows live in the table "credenciais" of the same database as the
// commands. Every statement is plain SQL and all of them are in
// credenciais.cpp. A verified secret is remembered (by its SHA-256) against
// the stored hash, so the slow hash is paid once per store and process;
// the row is read on every request, so a revocation holds at once, also
// for a server that is running.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "central/banco.h"
#include "central/http.h"


namespace ondaris::central {

// How the user name of store `loja` is written: "loja12".
std::string UsuarioDaLoja(std::int32_t loja);

struct CredencialLoja {
    std::int32_t Loja = 0;
    bool TemSegredo = false;     // a valid secret exists
    bool SemSenha = false;       // allowed without credentials by the operator
    std::string CriadaEm;        // UTC, ISO 8601: when the current secret was created; empty if none
    std::string RevogadaEm;      // UTC: when the last secret was revoked; empty if not
    std::string SemSenhaDesde;   // UTC: since when it is allowed without credentials
};

// The state as the status shows it: "segredo", "sem senha", "revogada" or
// "nenhuma".
std::string DescreverCredencial(const std::optional<CredencialLoja>& c);

// A request refused for its credentials: the text of the 401 answer.
struct RecusaCredencial {
    std::string Texto;
};

class Credenciais {
public:
    // Opens (and, the first time, prepares) the database the commands are
    // kept in: a SQLite file or a PostgreSQL URI (central/banco.h). Throws
    // ErroArmazem when it cannot.
    explicit Credenciais(const std::string& banco);
    ~Credenciais();
    Credenciais(const Credenciais&) = delete;
    Credenciais& operator=(const Credenciais&) = delete;

    // A new secret for `loja`, returned once; the previous one, if any,
    // stops being valid. The allowance without credentials ends.
    std::string Criar(std::int32_t loja);
    // The store's secret and its allowance without credentials end. False
    // when it had neither.
    bool Revogar(std::int32_t loja);
    // The store is admitted without credentials. Its secret, if any, stays.
    void PermitirSemSenha(std::int32_t loja);

    std::vector<CredencialLoja> Listar();
    std::optional<CredencialLoja> DaLoja(std::int32_t loja);

    // Nothing when the request may go on (see the header's rules); else the
    // refusal. `caminho` is the request path, `autorizacao` the value of its
    // Authorization header (empty without one).
    std::optional<RecusaCredencial> AutorizarPedido(const std::string& caminho, const std::string& autorizacao);

    // The warning for the operator when the server starts: empty when every
    // store in `conhecidas` may talk to it.
    std::string AvisoAoIniciar(const std::vector<std::int32_t>& conhecidas, const std::string& banco);

    // The slow hash's work factor, for secrets created from now on; stored
    // with each hash, so older hashes keep theirs.
    static constexpr int kIteracoes = 100000;

private:
    // True when `segredo` is store `loja`'s valid secret.
    bool SegredoValido(std::int32_t loja, const std::string& segredo);
    bool AlgumaSemSenha();

    std::mutex Mutex_;
    std::unique_ptr<Conexao> Banco_;
    // Per store: the stored hash against which a secret (its SHA-256) was
    // verified.
    std::map<std::int32_t, std::pair<std::string, std::string>> Verificados_;
};

// Puts `credenciais` in front of every endpoint of `servidor`: a request
// that AutorizarPedido refuses is answered 401 before its body is read.
void ExigirCredenciais(ServidorHttp& servidor, Credenciais& credenciais);

}  // namespace ondaris::central
