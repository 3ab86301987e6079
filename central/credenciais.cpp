#include "central/credenciais.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "central/banco.h"
#include "protocolo/base64.h"

namespace ondaris::central {
namespace {

// ---- The statements: every SQL of the credentials, in one place -----------

constexpr const char* kSqlCriarTabela =
    "CREATE TABLE IF NOT EXISTS credenciais ("
    " loja INTEGER PRIMARY KEY,"
    " hash TEXT,"                          // NULL: no valid secret
    " sem_senha INTEGER NOT NULL DEFAULT 0,"
    " criada_em TEXT,"
    " revogada_em TEXT,"
    " sem_senha_desde TEXT)";
constexpr const char* kSqlGravarSegredo =
    "INSERT INTO credenciais (loja, hash, sem_senha, criada_em, revogada_em, sem_senha_desde)"
    " VALUES (?1, ?2, 0, ?3, NULL, NULL)"
    " ON CONFLICT (loja) DO UPDATE SET hash = ?2, sem_senha = 0, criada_em = ?3, revogada_em = NULL,"
    " sem_senha_desde = NULL";
constexpr const char* kSqlRevogar =
    "UPDATE credenciais SET hash = NULL, sem_senha = 0, criada_em = NULL, revogada_em = ?2, sem_senha_desde = NULL"
    " WHERE loja = ?1 AND (hash IS NOT NULL OR sem_senha <> 0)";
constexpr const char* kSqlPermitirSemSenha =
    "INSERT INTO credenciais (loja, sem_senha, sem_senha_desde) VALUES (?1, 1, ?2)"
    " ON CONFLICT (loja) DO UPDATE SET sem_senha = 1,"
    " sem_senha_desde = COALESCE(credenciais.sem_senha_desde, ?2)";
constexpr const char* kSqlListar =
    "SELECT loja, hash, sem_senha, criada_em, revogada_em, sem_senha_desde FROM credenciais ORDER BY loja";
constexpr const char* kSqlDaLoja =
    "SELECT loja, hash, sem_senha, criada_em, revogada_em, sem_senha_desde FROM credenciais WHERE loja = ?1";
constexpr const char* kSqlHashDaLoja = "SELECT hash FROM credenciais WHERE loja = ?1";
constexpr const char* kSqlAlgumaSemSenha = "SELECT 1 FROM credenciais WHERE sem_senha <> 0 LIMIT 1";


std::string AgoraUtc() { return TextoUtc(std::chrono::system_clock::now()); }

// ---- Secrets and their hashes ---------------------------------------------

std::string Hex(const unsigned char* dados, std::size_t n) {
    static constexpr char kDigitos[] = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        s += kDigitos[dados[i] >> 4];
        s += kDigitos[dados[i] & 15];
    }
    return s;
}

std::optional<std::string> DeHex(std::string_view hex) {
    if (hex.size() % 2) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned valor = 0;
        auto [fim, erro] = std::from_chars(hex.data() + i, hex.data() + i + 2, valor, 16);
        if (erro != std::errc() || fim != hex.data() + i + 2) return std::nullopt;
        bytes += static_cast<char>(valor);
    }
    return bytes;
}

std::string Aleatorios(std::size_t n) {
    std::string bytes(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1)
        throw std::runtime_error("o gerador de números aleatórios do OpenSSL falhou");
    return bytes;
}

constexpr std::size_t kTamanhoHash = 32;
constexpr std::string_view kEsquema = "pbkdf2-sha256";

std::string Pbkdf2(const std::string& segredo, const std::string& sal, int iteracoes) {
    unsigned char saida[kTamanhoHash];
    if (PKCS5_PBKDF2_HMAC(segredo.data(), static_cast<int>(segredo.size()),
                          reinterpret_cast<const unsigned char*>(sal.data()), static_cast<int>(sal.size()), iteracoes,
                          EVP_sha256(), sizeof saida, saida) != 1)
        throw std::runtime_error("o OpenSSL não calculou o hash da credencial");
    return std::string(reinterpret_cast<const char*>(saida), sizeof saida);
}

// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>"
std::string HashGuardado(const std::string& segredo) {
    const std::string sal = Aleatorios(16);
    const std::string hash = Pbkdf2(segredo, sal, Credenciais::kIteracoes);
    return std::string(kEsquema) + "$" + std::to_string(Credenciais::kIteracoes) + "$" +
           Hex(reinterpret_cast<const unsigned char*>(sal.data()), sal.size()) + "$" +
           Hex(reinterpret_cast<const unsigned char*>(hash.data()), hash.size());
}

bool Confere(const std::string& segredo, const std::string& guardado) {
    std::vector<std::string_view> partes;
    std::string_view resto = guardado;
    for (std::size_t p; (p = resto.find('$')) != std::string_view::npos; resto.remove_prefix(p + 1))
        partes.push_back(resto.substr(0, p));
    partes.push_back(resto);
    if (partes.size() != 4 || partes[0] != kEsquema) return false;
    int iteracoes = 0;
    auto [fim, erro] = std::from_chars(partes[1].data(), partes[1].data() + partes[1].size(), iteracoes);
    if (erro != std::errc() || fim != partes[1].data() + partes[1].size() || iteracoes < 1) return false;
    const auto sal = DeHex(partes[2]);
    const auto esperado = DeHex(partes[3]);
    if (!sal || !esperado || esperado->size() != kTamanhoHash) return false;
    const std::string calculado = Pbkdf2(segredo, *sal, iteracoes);
    return CRYPTO_memcmp(calculado.data(), esperado->data(), kTamanhoHash) == 0;
}

std::string Sha256(const std::string& texto) {
    unsigned char saida[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(texto.data(), texto.size(), saida, &n, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("o OpenSSL não calculou o SHA-256");
    return std::string(reinterpret_cast<const char*>(saida), n);
}

bool IguaisEmTempoConstante(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// ---- What a request asks for ------------------------------------------------

std::optional<std::int32_t> CodigoLoja(std::string_view texto) {
    std::int32_t v = 0;
    if (texto.empty()) return std::nullopt;
    auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), v);
    if (erro != std::errc() || fim != texto.data() + texto.size() || v < 1) return std::nullopt;
    return v;
}

struct Alvo {
    enum Tipo { Livre, Estrutura, Loja } Tipo = Livre;
    std::int32_t Codigo = 0;
};

// Which credentials the path needs. A store endpoint whose code is not a
// store code is left to the endpoint, which refuses it (400) without
// storing anything.
Alvo AlvoDoCaminho(std::string_view caminho) {
    if (caminho == "/estruturabd") return {Alvo::Estrutura, 0};
    for (std::string_view prefixo : {"/enviar/", "/obterindiceenvio/", "/receber/"}) {
        if (!caminho.starts_with(prefixo)) continue;
        std::string_view resto = caminho.substr(prefixo.size());
        const auto codigo = CodigoLoja(resto.substr(0, resto.find('/')));
        if (codigo) return {Alvo::Loja, *codigo};
        return {};
    }
    return {};
}

std::string ExemploDeLink(std::int32_t loja) {
    return "https://" + UsuarioDaLoja(loja) + ":SEGREDO@endereço-da-central/";
}

}  // namespace

std::string UsuarioDaLoja(std::int32_t loja) { return "loja" + std::to_string(loja); }

std::string DescreverCredencial(const std::optional<CredencialLoja>& c) {
    if (c && c->TemSegredo) return "segredo";
    if (c && c->SemSenha) return "sem senha";
    if (c && !c->RevogadaEm.empty()) return "revogada";
    return "nenhuma";
}

Credenciais::Credenciais(const std::string& banco) : Banco_(AbrirBanco(banco)) {
    // Under the lock the store of commands makes its tables with: several
    // servers starting together over one database make the table once.
    Transacao transacao(Banco_);
    Travar(*Banco_, Banco_->Dialeto().TravaEsquema);
    Banco_->Executar(kSqlCriarTabela);
    transacao.Confirmar();
}

Credenciais::~Credenciais() = default;

std::string Credenciais::Criar(std::int32_t loja) {
    const std::string bytes = Aleatorios(32);
    // Hex: a secret goes into a link as it stands, with nothing to escape.
    const std::string segredo = Hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    const std::string hash = HashGuardado(segredo);
    std::lock_guard trava(Mutex_);
    Comando(*Banco_, kSqlGravarSegredo).Int(1, loja).Texto(2, hash).Texto(3, AgoraUtc()).Passo();
    Verificados_.erase(loja);
    return segredo;
}

bool Credenciais::Revogar(std::int32_t loja) {
    std::lock_guard trava(Mutex_);
    Comando sql(*Banco_, kSqlRevogar);
    sql.Int(1, loja).Texto(2, AgoraUtc()).Passo();
    Verificados_.erase(loja);
    return sql.Alteradas() > 0;
}

void Credenciais::PermitirSemSenha(std::int32_t loja) {
    std::lock_guard trava(Mutex_);
    Comando(*Banco_, kSqlPermitirSemSenha).Int(1, loja).Texto(2, AgoraUtc()).Passo();
}

namespace {

CredencialLoja LerCredencial(const Comando& sql) {
    CredencialLoja c;
    c.Loja = static_cast<std::int32_t>(sql.ColInt(0));
    c.TemSegredo = !sql.ColNula(1);
    c.SemSenha = sql.ColInt(2) != 0;
    c.CriadaEm = sql.ColTexto(3);
    c.RevogadaEm = sql.ColTexto(4);
    c.SemSenhaDesde = sql.ColTexto(5);
    return c;
}

}  // namespace

std::vector<CredencialLoja> Credenciais::Listar() {
    std::lock_guard trava(Mutex_);
    Comando sql(*Banco_, kSqlListar);
    std::vector<CredencialLoja> lista;
    while (sql.Passo()) lista.push_back(LerCredencial(sql));
    return lista;
}

std::optional<CredencialLoja> Credenciais::DaLoja(std::int32_t loja) {
    std::lock_guard trava(Mutex_);
    Comando sql(*Banco_, kSqlDaLoja);
    sql.Int(1, loja);
    if (!sql.Passo()) return std::nullopt;
    return LerCredencial(sql);
}

bool Credenciais::SegredoValido(std::int32_t loja, const std::string& segredo) {
    std::string guardado;
    const std::string resumo = Sha256(segredo);
    {
        std::lock_guard trava(Mutex_);
        Comando sql(*Banco_, kSqlHashDaLoja);
        sql.Int(1, loja);
        if (!sql.Passo() || sql.ColNula(0)) return false;
        guardado = sql.ColTexto(0);
        const auto v = Verificados_.find(loja);
        if (v != Verificados_.end() && v->second.first == guardado) return IguaisEmTempoConstante(v->second.second, resumo);
    }
    // The slow hash, outside the lock: other stores are not held up by it.
    if (!Confere(segredo, guardado)) return false;
    std::lock_guard trava(Mutex_);
    Verificados_[loja] = {guardado, resumo};
    return true;
}

bool Credenciais::AlgumaSemSenha() {
    std::lock_guard trava(Mutex_);
    Comando sql(*Banco_, kSqlAlgumaSemSenha);
    return sql.Passo();
}

std::optional<RecusaCredencial> Credenciais::AutorizarPedido(const std::string& caminho,
                                                             const std::string& autorizacao) {
    const Alvo alvo = AlvoDoCaminho(caminho);
    if (alvo.Tipo == Alvo::Livre) return std::nullopt;

    if (autorizacao.empty()) {
        if (alvo.Tipo == Alvo::Loja) {
            const auto c = DaLoja(alvo.Codigo);
            if (c && c->SemSenha) return std::nullopt;
            return RecusaCredencial{"credenciais ausentes: a loja " + std::to_string(alvo.Codigo) +
                                    " deve enviar seu usuário e segredo (HTTP Basic, no LINKCENTRAL: " +
                                    ExemploDeLink(alvo.Codigo) + ")"};
        }
        if (AlgumaSemSenha()) return std::nullopt;
        return RecusaCredencial{"credenciais ausentes: envie o usuário e o segredo de uma loja (HTTP Basic, no "
                                "LINKCENTRAL: https://lojaN:SEGREDO@endereço-da-central/)"};
    }

    // "Basic <base64 of user:secret>"
    const std::string_view valor = autorizacao;
    const auto espaco = valor.find(' ');
    std::string esquema(valor.substr(0, espaco));
    for (char& ch : esquema)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (esquema != "basic" || espaco == std::string_view::npos)
        return RecusaCredencial{"credenciais em formato não aceito: esta central só aceita HTTP Basic"};
    const std::vector<std::uint8_t> bytes = protocolo::Base64toStream(valor.substr(espaco + 1));
    const std::string decodificado(bytes.begin(), bytes.end());
    const auto doisPontos = decodificado.find(':');
    const std::string usuario = decodificado.substr(0, doisPontos);
    const std::string segredo = doisPontos == std::string::npos ? std::string() : decodificado.substr(doisPontos + 1);
    std::optional<std::int32_t> loja;
    if (usuario.size() > 4 && usuario.starts_with("loja")) loja = CodigoLoja(std::string_view(usuario).substr(4));
    if (!loja)
        return RecusaCredencial{"usuário '" + usuario +
                                "' não é de uma loja: use \"loja\" seguido do código da loja, por exemplo loja12"};

    if (!SegredoValido(*loja, segredo)) {
        const auto c = DaLoja(*loja);
        if (!c || !c->TemSegredo) {
            if (c && !c->RevogadaEm.empty())
                return RecusaCredencial{"a credencial da loja " + std::to_string(*loja) + " foi revogada em " +
                                        c->RevogadaEm + "; o operador da central deve criar outra"};
            return RecusaCredencial{"a loja " + std::to_string(*loja) +
                                    " não tem credencial nesta central; o operador deve criá-la"};
        }
        return RecusaCredencial{"segredo errado para o usuário " + usuario};
    }
    if (alvo.Tipo == Alvo::Loja && *loja != alvo.Codigo)
        return RecusaCredencial{"as credenciais de " + usuario + " não valem para a loja " +
                                std::to_string(alvo.Codigo) + "; cada loja usa as suas"};
    return std::nullopt;
}

std::string Credenciais::AvisoAoIniciar(const std::vector<std::int32_t>& conhecidas, const std::string& banco) {
    std::map<std::int32_t, CredencialLoja> porLoja;
    for (auto& c : Listar()) porLoja[c.Loja] = c;
    std::vector<std::int32_t> semAcesso;
    for (std::int32_t loja : conhecidas) {
        const auto c = porLoja.find(loja);
        if (c == porLoja.end() || (!c->second.TemSegredo && !c->second.SemSenha)) semAcesso.push_back(loja);
    }
    bool algumAcesso = false;
    for (const auto& [loja, c] : porLoja) algumAcesso = algumAcesso || c.TemSegredo || c.SemSenha;

    std::string aviso;
    const std::string comando = "ondaris-central --banco " + banco + " credencial";
    if (!algumAcesso)
        aviso += "aviso: nenhuma loja tem credencial nesta central: toda loja será recusada (401) até que o "
                 "operador crie as credenciais (" + comando + " criar CÓDIGO)\n";
    if (!semAcesso.empty()) {
        std::string lista;
        for (std::int32_t loja : semAcesso) lista += (lista.empty() ? "" : ", ") + std::to_string(loja);
        aviso += "aviso: " + std::string(semAcesso.size() == 1 ? "a loja " : "as lojas ") + lista +
                 (semAcesso.size() == 1 ? " já conversou" : " já conversaram") +
                 " com esta central e não " + (semAcesso.size() == 1 ? "tem" : "têm") +
                 " credencial: " + (semAcesso.size() == 1 ? "será recusada" : "serão recusadas") +
                 " até que o operador crie a credencial (" + comando +
                 " criar CÓDIGO) e a ponha no LINKCENTRAL da loja, ou permita a loja sem senha (" + comando +
                 " sem-senha CÓDIGO)\n";
    }
    return aviso;
}

void ExigirCredenciais(ServidorHttp& servidor, Credenciais& credenciais) {
    servidor.DefinirPorteiro([&credenciais](const httplib::Request& req, httplib::Response& res) {
        std::optional<RecusaCredencial> recusa;
        try {
            recusa = credenciais.AutorizarPedido(req.path, req.get_header_value("Authorization"));
        } catch (const std::exception& e) {
            res.status = 500;
            res.set_content(std::string("erro interno ao conferir as credenciais: ") + e.what(),
                            "text/plain; charset=utf-8");
            return true;
        }
        if (!recusa) return false;
        res.status = 401;
        res.set_header("WWW-Authenticate", "Basic realm=\"ondaris\"");
        res.set_content("credenciais recusadas: " + recusa->Texto, "text/plain; charset=utf-8");
        return true;
    });
}

}  // namespace ondaris::central
