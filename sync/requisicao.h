#pragma once
// The one recipe by which every server operation talks to the central
// server: how an endpoint's address is formed, one HTTP exchange
// (ExecutarRequisicao), the answer as a value (TRespostaServidor), and how
// named values are read from it. Each exchange makes and frees its own
// connection; nothing is kept between calls.
//
// What is not an error here: any status below 500, 200 or not, is returned
// as an answer for the operation to judge. Errors are typed by what the
// caller can do about them, and all derive from TErroServidorCentral, whose
// what() is the whole text the log shows:
//   TErroTransporte       no usable answer (refused, time-out, name not
//                         found, broken transfer, a redirect that is not
//                         followed): try again next cycle;
//   TErroStatusServidor   the server answered 500 or above;
//   TErroRespostaInvalida an answer we cannot use (not the expected JSON
//                         kind, a value that is not an integer, a structure
//                         list that cannot be loaded).
// Every failure text names the request it belongs to, method and address
// ("GET http://central/receber/12/4711"), so that a log entry alone tells
// the operator what failed and why.
//
// Redirects are followed by hand, at most MaximoRedirecionamentos times,
// and only to the server the link names (RedirecionamentoPermitido): the
// store's changes never travel to an address the settings row does not
// name, and never from https back to plain http.
//
// The exchange itself goes through libcurl on Linux and WinHTTP on Windows
// (sync/transporte_http.h); everything above is decided here, the same on
// both.
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "db/erros.h"
#include "protocolo/regional.h"
#include "sync/mensagens.h"

namespace ondaris::sync {

// Milliseconds allowed for establishing a connection, and again for the
// answer, counted from the last byte sent or received (see
// ExecutarRequisicao).
inline constexpr int32_t Timeout = 120000;
// Prefix of the failure texts of the operations that name themselves, and
// its formatter (the database layer's PrepararDataset uses them too).
using db::MensagemErro;
using db::FormatarMensagemErro;

// The product token sent as User-Agent.
inline constexpr std::string_view AgenteUsuario = "Ondaris/1.0";

// Redirects followed within one exchange.
inline constexpr int MaximoRedirecionamentos = 3;
// The redirect rule in the words of the failure that refuses one.
inline constexpr std::string_view RegraDeRedirecionamento = kRegraDeRedirecionamento;

// The endpoints' paths, appended to InsereBarraFinalURL of the base link.
// They also name a request in the log ("receber/12/4711").
std::string CaminhoEstrutura();                                           // "estruturabd"
std::string CaminhoReceber(int32_t CodigoLoja, int64_t Ordem);            // "receber/12/4711"
std::string CaminhoIndiceEnvio(int32_t CodigoLoja, int64_t UltimaOrdem);  // "obterindiceenvio/12/900"
std::string CaminhoEnviar(int32_t CodigoLoja);                            // "enviar/12"

struct TRespostaServidor {
    int32_t StatusCode = 0;
    std::string TipoConteudo;  // media type without parameters; empty without Content-Type
    std::string Conteudo;      // body decoded to UTF-8 text; empty for a binary media type
    std::string FraseStatus;   // reason phrase of the status line
    std::string VersaoHTTP;    // "1.0", "1.1", "2.0", "3" or empty when unknown
    std::string Charset;       // charset parameter as received; empty when none
};

// A request as failure texts and the log name it: the method and the
// request target (NormalizarEndereco) without any user name or password.
std::string DescreverPedido(std::string_view Metodo, std::string_view URL);

// The base link as a technician may see it (a report, a panel): a secret
// written in it replaced by "***", the user name kept, so that which
// credential is configured shows and the secret never does.
// "https://loja12:abc@central/" -> "https://loja12:***@central/".
std::string LinkParaExibir(std::string_view link);

// A body as a log entry or a panel can hold it: every run of line breaks,
// tabs and blanks made one blank, trimmed, and cut to a few hundred bytes
// (on a character boundary, with "..." after the cut).
std::string TrechoDoCorpo(std::string_view corpo);

// An answer other than 200 below 500: the server refused the request. It
// is no failure of the exchange; the operation that got it says what it
// means, and the cycle tells the operator.
struct TRecusa {
    std::string Pedido;  // DescreverPedido of the request
    int32_t StatusCode = 0;
    std::string FraseStatus;
    std::string Conteudo;  // the answer's body as decoded
};

// What a server operation ended with: its value, or the server's refusal.
// A refusal is part of normal operation and comes back here, never raised;
// what the caller cannot go on from (no answer, 500 and above, an answer
// that cannot be read) is raised instead. Asking for the value of a refused
// result is a bug (std::bad_variant_access).
template <class T>
class TResultado {
public:
    TResultado(T valor) : v_(std::move(valor)) {}
    TResultado(TRecusa recusa) : v_(std::move(recusa)) {}

    bool Recusado() const { return std::holds_alternative<TRecusa>(v_); }
    // The refusal, or null when the server accepted.
    const TRecusa* Recusa() const { return std::get_if<TRecusa>(&v_); }
    const T& Valor() const { return std::get<T>(v_); }
    const T& operator*() const { return Valor(); }
    const T* operator->() const { return &Valor(); }

private:
    std::variant<T, TRecusa> v_;
};

// The refusal that `resposta` to `pedido` is.
TRecusa RecusaDe(const std::string& pedido, const TRespostaServidor& resposta);

class TErroServidorCentral : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TErroTransporte final : public TErroServidorCentral {
public:
    using TErroServidorCentral::TErroServidorCentral;
};

class TErroStatusServidor final : public TErroServidorCentral {
public:
    TErroStatusServidor(const std::string& texto, TRespostaServidor resposta)
        : TErroServidorCentral(texto), resposta_(std::move(resposta)) {}
    const TRespostaServidor& Resposta() const { return resposta_; }

private:
    TRespostaServidor resposta_;
};

class TErroRespostaInvalida final : public TErroServidorCentral {
public:
    using TErroServidorCentral::TErroServidorCentral;
};

// The failure for an answer that does not have the shape its request
// expects: "malformed answer from the central server to <pedido>: <detalhe>".
TErroRespostaInvalida RespostaMalformada(const std::string& pedido, std::string_view detalhe);

// The base link with a "/" guaranteed at its end; "" gives "/".
std::string InsereBarraFinalURL(std::string_view URL);

// The request target of a complete address: characters 0..32 trimmed at
// both ends, "http://" put in front when the address does not start with a
// scheme (letters, digits, "+", "-", "." followed by "://"; "host:port"
// is not a scheme), and one trailing "/" removed.
std::string NormalizarEndereco(std::string_view endereco);

// Whether an exchange that began at the request target `original` and is
// now at `atual` may follow a redirect to `destino` (all absolute). Only to
// the host the link names (the same name, compared without regard to case;
// another name of the same machine is another host), and only
//   - to the link's own port, with its scheme or from http to https
//     (http://central:8080/ -> https://central:8080/), or
//   - when the link's port is its scheme's default, written or not, to the
//     other scheme's default (http://central/ -> https://central/, port 443);
// never to plain http once the link or a hop was https, never to a scheme
// other than http and https.
bool RedirecionamentoPermitido(const std::string& original, const std::string& atual, const std::string& destino);

// One exchange. `Metodo` is GET or PUT (any token is passed on); a
// non-empty `CorpoJSON` is sent as the body with Content-Type
// application/json. Establishing the connection gets `TempoLimite`
// milliseconds; after that the exchange fails only when nothing moves for
// `TempoLimite`: no byte of the request sent and none of the answer
// received for that long. A large body sent or received slowly but
// steadily is never cut, however long it takes; one that stalls is. (With
// libcurl the stall is noticed within about a second after `TempoLimite`;
// with WinHTTP each send of a piece of at most 16 KiB of the body, the wait
// for the answer's headers and each read of the body get `TempoLimite`.)
// Each redirect followed is a new exchange with the same times. A redirect (301, 302, 303, 307, 308 with a Location) that
// RedirecionamentoPermitido allows is followed with the same method and body.
// Throws, the request named at the end of every text:
//   TErroTransporte "REST request failed: <cause> (GET <address>)" when no
//   answer arrives (the cause is the HTTP library's description: libcurl's
//   own, or WinHTTP's error in words of ours with its number), for a
//   redirect elsewhere (naming its target) or past the limit;
//   TErroStatusServidor "HTTP/1.1 503 Service Unavailable: <body excerpt>
//   (GET <address>)" for a status of 500 or above, without ": ..." when the
//   body is empty.
TRespostaServidor ExecutarRequisicao(std::string_view Metodo, std::string_view URL, std::string_view CorpoJSON,
                                     int32_t TempoLimite = Timeout);

// Reads the value named `Nome` from an answer into `Retorno` and returns
// true; returns false and leaves `Retorno` alone when there is none.
// text/plain and text/html bodies are name=value pairs joined by "&" (the
// first "Nome=" wins); application/json bodies must be an object (else
// TErroRespostaInvalida "Invalid class typecast"), whose first member of
// that exact name gives its text form; invalid JSON and other media types
// give false.
bool LerValorSimples(const TRespostaServidor& Resposta, std::string_view Nome, std::string& Retorno,
                     const protocolo::TConfiguracoesRegionais& regional);

// The body, whatever its media type, written again as indented JSON; empty
// text for an empty body or invalid JSON.
std::string LerTextoJSON(const TRespostaServidor& Resposta);

// A position read from an answer. An integer text is an optional "-" or
// "+" followed by one or more decimal digits, nothing else (no blanks, no
// separators, no fraction), within the signed 64-bit range. Anything else
// throws TErroRespostaInvalida "'<texto>' is not a valid integer value".
int64_t ConverterInteiro64(std::string_view texto);

}  // namespace ondaris::sync
