// One exchange with a real HTTP server in the process: what goes on the
// wire, how answers are classified and decoded, and how named values are
// read from them.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/servidor_http.h"
#include "support/captura.h"
#include "sync/requisicao.h"

namespace ondaris::sync {
namespace {

using teste::RespostaProgramada;
using teste::ServidorHttp;

const auto Brasil = protocolo::TConfiguracoesRegionais::Brasileiras();

TEST(Enderecos, InsereBarraFinalURL) {
    EXPECT_EQ(InsereBarraFinalURL(""), "/");
    EXPECT_EQ(InsereBarraFinalURL("http://a"), "http://a/");
    EXPECT_EQ(InsereBarraFinalURL("http://a/"), "http://a/");
    EXPECT_EQ(InsereBarraFinalURL("http://a//"), "http://a//");
}

TEST(Enderecos, Normalisation) {
    struct Caso {
        std::string entrada;
        const char* esperado;
    };
    const Caso casos[] = {
        {"http://a/b", "http://a/b"},
        {"http://a/b/", "http://a/b"},
        {"http://a/b//", "http://a/b/"},                  // one slash only
        {"  \t\r\nhttp://a/b \x01", "http://a/b"},
        {std::string("\0http://a", 9), "http://a"},
        {"a.com/x", "http://a.com/x"},
        {"127.0.0.1:8080/api/", "http://127.0.0.1:8080/api"},
        {"localhost:8080/api", "http://localhost:8080/api"},  // host:port is no scheme
        {"HTTPS://a", "HTTPS://a"},
        {"svn+ssh://a", "svn+ssh://a"},
    };
    for (const auto& caso : casos) EXPECT_EQ(NormalizarEndereco(caso.entrada), caso.esperado) << caso.entrada;
}

TEST(ExecutarRequisicao, GetSendsExactlyTheAgreedHeaders) {
    ServidorHttp servidor;
    servidor.Responder(RespostaProgramada::Json(R"({"ok":1})"));
    auto resposta = ExecutarRequisicao("GET", servidor.Base("estruturabd"), "", 5000);
    EXPECT_EQ(resposta.StatusCode, 200);
    EXPECT_EQ(resposta.TipoConteudo, "application/json");
    EXPECT_EQ(resposta.Conteudo, R"({"ok":1})");
    EXPECT_EQ(resposta.FraseStatus, "OK");
    EXPECT_EQ(resposta.VersaoHTTP, "1.1");

    ASSERT_EQ(servidor.Quantidade(), 1u);
    auto req = servidor.Ultima();
    EXPECT_EQ(req.Metodo, "GET");
    EXPECT_EQ(req.Caminho, "/estruturabd");
    EXPECT_EQ(req.Versao, "HTTP/1.1");
    EXPECT_EQ(req.NomesDosCabecalhos(),
              (std::vector<std::string>{"accept", "accept-charset", "host", "user-agent"}));
    EXPECT_EQ(req.Cabecalho("Accept"), "application/json, text/plain; q=0.9, text/html;q=0.8,");
    EXPECT_EQ(req.Cabecalho("Accept-Charset"), "utf-8, *;q=0.8");
    EXPECT_EQ(req.Cabecalho("User-Agent"), "Ondaris/1.0");
    EXPECT_EQ(req.Cabecalho("Host"), "127.0.0.1:" + std::to_string(servidor.Porta()));
    EXPECT_EQ(req.Corpo, "");
}

TEST(ExecutarRequisicao, PutSendsTheBodyAsJsonWithoutExpect) {
    ServidorHttp servidor;
    servidor.Responder(RespostaProgramada::Texto("recebido"));
    // Big enough that libcurl would ask for 100-continue if allowed.
    std::string corpo = R"({"codigolojaorigem":"1","comandos":[)" + std::string(200000, ' ') + "]}";
    auto resposta = ExecutarRequisicao("PUT", servidor.Base("enviar/1"), corpo, 5000);
    EXPECT_EQ(resposta.StatusCode, 200);
    EXPECT_EQ(resposta.Conteudo, "recebido");

    auto req = servidor.Ultima();
    EXPECT_EQ(req.Metodo, "PUT");
    EXPECT_EQ(req.Caminho, "/enviar/1");
    EXPECT_EQ(req.NomesDosCabecalhos(), (std::vector<std::string>{"accept", "accept-charset", "content-length",
                                                                   "content-type", "host", "user-agent"}));
    EXPECT_EQ(req.Cabecalho("Content-Type"), "application/json");
    EXPECT_EQ(req.Cabecalho("Content-Length"), std::to_string(corpo.size()));
    EXPECT_EQ(req.Corpo, corpo);
}

TEST(ExecutarRequisicao, PutWithoutBodyAnnouncesNoType) {
    ServidorHttp servidor;
    servidor.Responder(RespostaProgramada::Texto(""));
    ExecutarRequisicao("PUT", servidor.Base("x"), "", 5000);
    auto req = servidor.Ultima();
    EXPECT_EQ(req.Metodo, "PUT");
    EXPECT_FALSE(req.Cabecalho("Content-Type"));
    EXPECT_EQ(req.Cabecalho("Content-Length"), "0");
}

TEST(ExecutarRequisicao, AddressesWithAndWithoutSlashOrSchemeReachTheSameTarget) {
    ServidorHttp servidor;
    servidor.Manipulador([](const teste::RequisicaoRecebida&) { return RespostaProgramada::Texto("a=1"); });
    std::string hostPorta = "127.0.0.1:" + std::to_string(servidor.Porta());
    const std::string bases[] = {
        "http://" + hostPorta, "http://" + hostPorta + "/", hostPorta, hostPorta + "/",
        "  http://" + hostPorta + "/",
    };
    for (const auto& base : bases) {
        ExecutarRequisicao("GET", InsereBarraFinalURL(base) + "obterindiceenvio/7/0", "", 5000);
        EXPECT_EQ(servidor.Ultima().Caminho, "/obterindiceenvio/7/0") << base;
    }
    // A trailing slash of the complete address is dropped before the request.
    ExecutarRequisicao("GET", servidor.Base("receber/1/5/"), "", 5000);
    EXPECT_EQ(servidor.Ultima().Caminho, "/receber/1/5");
}

TEST(ExecutarRequisicao, StatusesBelow500AreAnswersAndFromThereFailures) {
    ServidorHttp servidor;
    struct Caso {
        int status;
        const char* corpo;
    };
    const Caso respostas[] = {{201, "criado"}, {204, ""}, {302, "sem destino"}, {404, "nao achei"},
                              {409, "conflito"}, {499, "x"}};
    for (const auto& caso : respostas) {
        auto programada = RespostaProgramada::Texto(caso.corpo, caso.status);
        servidor.Responder(programada);
        auto resposta = ExecutarRequisicao("GET", servidor.Base("x"), "", 5000);
        EXPECT_EQ(resposta.StatusCode, caso.status);
        EXPECT_EQ(resposta.Conteudo, caso.corpo) << caso.status;
    }
    // The status line, what the server wrote (on one line, cut short), and
    // the request.
    struct Falha {
        int status;
        std::string corpo;
        std::string texto;
    };
    const std::string pedido = " (GET " + servidor.Base("x") + ")";
    const Falha falhas[] = {
        {500, "corpo da falha", "HTTP/1.1 500 Internal Server Error: corpo da falha" + pedido},
        {503, "", "HTTP/1.1 503 Service Unavailable" + pedido},
        {504, "  <html>\r\n <b>gateway</b>\n</html> ", "HTTP/1.1 504 Gateway Timeout: <html> <b>gateway</b> </html>" + pedido},
        {502, std::string(400, 'x'), "HTTP/1.1 502 Bad Gateway: " + std::string(300, 'x') + "..." + pedido},
    };
    for (const auto& falha : falhas) {
        servidor.Responder(RespostaProgramada::Texto(falha.corpo, falha.status));
        SCOPED_TRACE(falha.status);
        if (const auto e = teste::Capturar<TErroStatusServidor>(
                [&] { ExecutarRequisicao("GET", servidor.Base("x"), "", 5000); })) {
            EXPECT_EQ(std::string(e->what()), falha.texto);
            EXPECT_EQ(e->Resposta().StatusCode, falha.status);
            EXPECT_EQ(e->Resposta().Conteudo, falha.corpo);
        }
    }
}

TEST(ExecutarRequisicao, FollowsRedirectsWithinTheSameServerOnly) {
    ServidorHttp servidor, outro;
    const std::string porta = std::to_string(servidor.Porta());
    struct Caso {
        const char* nome;
        std::vector<RespostaProgramada> respostas;
        std::vector<std::string> caminhos;  // every request the server got
        std::string falha;                  // "" when the answer arrives
    };
    const auto ok = RespostaProgramada::Json(R"({"ultimaordemenviada":3})");
    const auto R = [](std::string destino, int status = 302) { return RespostaProgramada::Redirecao(destino, status); };
    const std::string pedido = " (GET " + servidor.Base("inicio") + ")";
    const std::string regra(RegraDeRedirecionamento);
    const Caso casos[] = {
        {"three redirects on the same server are followed",
         {R("/destino/final", 301), R(servidor.Base("outro"), 307), R("../terceiro?q=1", 308), ok},
         {"/inicio", "/destino/final", "/outro", "/terceiro?q=1"}, ""},
        {"a fourth is not",
         {R("/a"), R("/b"), R("/c"), R("/d")},
         {"/inicio", "/a", "/b", "/c"},
         "REST request failed: mais de 3 redirecionamentos, o próximo para " + servidor.Base("d") + " (GET " +
             servidor.Base("inicio") + ", redirecionado para " + servidor.Base("c") + ")"},
        {"another port is refused and named",
         {R(outro.Base("enviar/7"))}, {"/inicio"},
         "REST request failed: redirecionamento para " + outro.Base("enviar/7") +
             " recusado: " + regra + pedido},
        {"another host name is refused",
         {R("http://localhost:" + porta + "/x")}, {"/inicio"},
         "REST request failed: redirecionamento para http://localhost:" + porta +
             "/x recusado: " + regra + pedido},
        {"another scheme than http and https is refused",
         {R("ftp://127.0.0.1:" + porta + "/x")}, {"/inicio"},
         "REST request failed: redirecionamento para ftp://127.0.0.1:" + porta + "/x recusado: " + regra + pedido},
        {"credentials in a refused target are not shown",
         {R("http://loja:segredo@localhost:" + porta + "/x")}, {"/inicio"},
         "REST request failed: redirecionamento para http://localhost:" + porta + "/x recusado: " + regra + pedido},
        {"a failure after a redirect names both addresses",
         {R("/seguinte"), RespostaProgramada::Texto("", 503)}, {"/inicio", "/seguinte"},
         "HTTP/1.1 503 Service Unavailable (GET " + servidor.Base("inicio") + ", redirecionado para " +
             servidor.Base("seguinte") + ")"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        servidor.LimparRecebidas();
        for (const auto& r : caso.respostas) servidor.Responder(r);
        if (caso.falha.empty()) {
            const auto resposta = ExecutarRequisicao("GET", servidor.Base("inicio"), "", 5000);
            EXPECT_EQ(resposta.StatusCode, 200);
            EXPECT_EQ(resposta.Conteudo, R"({"ultimaordemenviada":3})");
        } else {
            EXPECT_EQ(teste::TextoDaFalha<TErroServidorCentral>(
                          [&] { ExecutarRequisicao("GET", servidor.Base("inicio"), "", 5000); }),
                      caso.falha);
        }
        // Every programmed answer was used: none is left for the next case.
        std::vector<std::string> caminhos;
        for (const auto& r : servidor.Recebidas()) caminhos.push_back(r.Caminho);
        EXPECT_EQ(caminhos, caso.caminhos);
    }
    EXPECT_EQ(outro.Quantidade(), 0u) << "nothing may reach a server the link does not name";
}

TEST(RedirecionamentoPermitido, OnlyToTheLinksHostAndNeverBackToHttp) {
    struct Caso {
        const char* original;
        const char* atual;  // the hop that answered with the redirect
        const char* destino;
        bool permitido;
    };
    const Caso casos[] = {
        // The same scheme, host and port.
        {"http://central/api", "http://central/api", "http://central/v2", true},
        {"http://central:8080/a", "http://central:8080/a", "http://CENTRAL:8080/b", true},
        {"http://central/a", "http://central/a", "http://central:80/b", true},
        {"https://central/a", "https://central/a", "https://central:443/b", true},
        // Up from http to https on the same host: the link's own port, or,
        // when the link left the port to its scheme, https's default.
        {"http://central/a", "http://central/a", "https://central/a", true},
        {"http://central:80/a", "http://central:80/a", "https://central/a", true},
        {"http://central:8080/a", "http://central:8080/a", "https://central:8080/a", true},
        {"http://central:8080/a", "http://central:8080/a", "https://central/a", false},
        {"http://central/a", "http://central/a", "https://central:8443/a", false},
        {"http://central/a", "http://central/a", "http://central:443/a", false},
        // After going up, on within https; never down again.
        {"http://central/a", "https://central/a", "https://central/b", true},
        {"http://central/a", "https://central/a", "http://central/b", false},
        {"http://central:8080/a", "https://central:8080/a", "http://central:8080/b", false},
        {"https://central/a", "https://central/a", "http://central/a", false},
        {"https://central:8443/a", "https://central:8443/a", "http://central:8443/a", false},
        // Another host, another name of it, another port, another scheme.
        {"http://central/a", "http://central/a", "http://outro/a", false},
        {"http://central/a", "http://central/a", "https://outro/a", false},
        {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/a", "http://localhost:8080/a", false},
        {"http://central/a", "http://central/a", "http://central.example/a", false},
        {"http://central:8080/a", "http://central:8080/a", "http://central:8081/a", false},
        {"https://central/a", "https://central/a", "https://central:8443/a", false},
        {"http://central/a", "http://central/a", "ftp://central/a", false},
        {"http://central/a", "http://central/a", "nao e endereco", false},
        // Credentials in the target do not change where it leads.
        {"http://central/a", "http://central/a", "https://loja:senha@central/a", true},
        {"http://central/a", "http://central/a", "http://loja:senha@outro/a", false},
    };
    for (const auto& caso : casos)
        EXPECT_EQ(RedirecionamentoPermitido(caso.original, caso.atual, caso.destino), caso.permitido)
            << caso.original << " at " << caso.atual << " -> " << caso.destino;
}

TEST(ExecutarRequisicao, ARedirectUpToHttpsOnTheSameHostAndPortIsFollowed) {
    // The test server speaks plain HTTP only: the secure request is made,
    // and fails as a transport failure naming where it went, not as a
    // refused redirect.
    ServidorHttp servidor;
    const std::string seguro = "https://127.0.0.1:" + std::to_string(servidor.Porta()) + "/seguro";
    servidor.Responder(RespostaProgramada::Redirecao(seguro, 301));
    const std::string texto =
        teste::TextoDaFalha<TErroTransporte>([&] { ExecutarRequisicao("GET", servidor.Base("inicio"), "", 2000); });
    EXPECT_TRUE(texto.starts_with("REST request failed: ")) << texto;
    EXPECT_EQ(texto.find("recusado"), std::string::npos) << texto;
    EXPECT_TRUE(texto.ends_with(" (GET " + servidor.Base("inicio") + ", redirecionado para " + seguro + ")")) << texto;
}

TEST(ExecutarRequisicao, ARedirectedPutKeepsItsMethodAndBody) {
    ServidorHttp servidor;
    servidor.Responder(RespostaProgramada::Redirecao("/v2/enviar/7", 307));
    servidor.Responder(RespostaProgramada::Texto("ok"));
    const auto resposta = ExecutarRequisicao("PUT", servidor.Base("enviar/7"), R"({"comandos":[]})", 5000);
    EXPECT_EQ(resposta.Conteudo, "ok");
    const auto recebidas = servidor.Recebidas();
    ASSERT_EQ(recebidas.size(), 2u);
    EXPECT_EQ(recebidas[1].Metodo, "PUT");
    EXPECT_EQ(recebidas[1].Caminho, "/v2/enviar/7");
    EXPECT_EQ(recebidas[1].Corpo, R"({"comandos":[]})");
}

// A store's credentials written in the link (escaped as a link writes
// them) travel as HTTP Basic, on Linux and on Windows alike, and go along
// to a redirect on the same server, which asks for them there too.
TEST(ExecutarRequisicao, TheLinksUserAndSecretTravelAsHttpBasicAlsoAfterARedirect) {
    ServidorHttp servidor;
    const std::string comCredenciais = "http://loja12:segredo%21@" + servidor.Base("").substr(7);
    servidor.Responder(RespostaProgramada::Redirecao(servidor.Base("v2/receber/12/0"), 302));
    servidor.Responder(RespostaProgramada::Texto("ok"));
    const auto resposta = ExecutarRequisicao("GET", comCredenciais + "receber/12/0", "", 5000);
    EXPECT_EQ(resposta.Conteudo, "ok");
    const auto recebidas = servidor.Recebidas();
    ASSERT_EQ(recebidas.size(), 2u);
    for (const auto& r : recebidas) {
        SCOPED_TRACE(r.Caminho);
        EXPECT_EQ(r.Cabecalho("Authorization").value_or("<none>"), "Basic bG9qYTEyOnNlZ3JlZG8h");
    }
    EXPECT_EQ(recebidas[1].Caminho, "/v2/receber/12/0");
}

TEST(ExecutarRequisicao, DecodesTheBodyByItsCharset) {
    ServidorHttp servidor;
    struct Caso {
        std::string tipo;
        std::string corpo;
        std::string tipoEsperado;
        std::string texto;
    };
    const Caso casos[] = {
        {"text/plain; charset=ISO-8859-1", "a\xE7\xE3o", "text/plain", "a\xC3\xA7\xC3\xA3o"},
        {"text/plain;charset=\"iso-8859-1\"", "\xE9", "text/plain", "\xC3\xA9"},
        {"text/plain; charset=utf-8", "a\xC3\xA7", "text/plain", "a\xC3\xA7"},
        {"application/json", "\"\xC3\xA7\"", "application/json", "\"\xC3\xA7\""},  // no charset: UTF-8
        {"text/html", "a\xFF" "b", "text/html", "a\xEF\xBF\xBD" "b"},             // invalid UTF-8 marked
        {"text/plain; charset=windows-1252", "\x80", "text/plain", "\xE2\x82\xAC"},
        {"text/plain; charset=utf-16le", std::string("a\0", 2), "text/plain", "a"},
        {"text/plain; charset=x-desconhecido", "a\xC3\xA7", "text/plain", "a\xC3\xA7"},  // unknown: as UTF-8
        {"application/json; charset=ISO-8859-1", "{\"a\":\"\xE7\"}", "application/json", "{\"a\":\"\xC3\xA7\"}"},
        {"application/octet-stream", "binario", "application/octet-stream", ""},
        {"image/png", "\x89PNG", "image/png", ""},
        {"application/problem+json", "{}", "application/problem+json", "{}"},
        {"Text/Plain ; q=1", "x", "Text/Plain", "x"},
    };
    for (const auto& caso : casos) {
        auto programada = RespostaProgramada::Texto(caso.corpo, 200, caso.tipo);
        servidor.Responder(programada);
        auto resposta = ExecutarRequisicao("GET", servidor.Base("x"), "", 5000);
        EXPECT_EQ(resposta.TipoConteudo, caso.tipoEsperado) << caso.tipo;
        EXPECT_EQ(resposta.Conteudo, caso.texto) << caso.tipo;
    }
}

TEST(ExecutarRequisicao, TransportFailuresCarryTheCauseAndTheAddress) {
    ServidorHttp servidor;
    const std::string fechada = "http://127.0.0.1:" + std::to_string(ServidorHttp::PortaFechada());
    struct Caso {
        const char* nome;
        std::optional<RespostaProgramada> resposta;  // none: nothing listens
        std::string metodo;
        std::string base;
        std::string causa;  // part of the HTTP library's own description
    };
    const Caso casos[] = {
        {"refused connection", std::nullopt, "GET", fechada, "Couldn't connect"},
        {"closed without an answer", RespostaProgramada::SemResposta(), "GET", servidor.Base(), "Empty reply"},
        {"an answer lost after the body was taken", RespostaProgramada::SemResposta(), "PUT", servidor.Base(),
         "Empty reply"},
        {"connection reset", RespostaProgramada::Reinicio(), "GET", servidor.Base(), "reset"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        if (caso.resposta) servidor.Responder(*caso.resposta);
        const std::string endereco = InsereBarraFinalURL(caso.base) + "receber/12/4711";
        if (const auto e = teste::Capturar<TErroTransporte>(
                [&] { ExecutarRequisicao(caso.metodo, endereco, caso.metodo == "PUT" ? "{}" : "", 5000); })) {
            const std::string texto = e->what();
            EXPECT_TRUE(texto.starts_with("REST request failed: ")) << texto;
            EXPECT_NE(texto.find(caso.causa), std::string::npos) << texto;
            EXPECT_TRUE(texto.ends_with(" (" + caso.metodo + " " + endereco + ")")) << texto;
        }
    }
}

TEST(ExecutarRequisicao, FailureTextsNeverCarryTheLinksPassword) {
    const std::string porta = std::to_string(ServidorHttp::PortaFechada());
    if (const auto e = teste::Capturar<TErroTransporte>([&] {
            ExecutarRequisicao("GET", "http://loja:segredo@127.0.0.1:" + porta + "/estruturabd", "", 5000);
        })) {
        const std::string texto = e->what();
        EXPECT_EQ(texto.find("segredo"), std::string::npos) << texto;
        EXPECT_TRUE(texto.ends_with(" (GET http://127.0.0.1:" + porta + "/estruturabd)")) << texto;
    }
    EXPECT_EQ(DescreverPedido("PUT", " http://a:b@central:8080/api/enviar/3/ "), "PUT http://central:8080/api/enviar/3");
    EXPECT_EQ(DescreverPedido("GET", "central/x@y"), "GET http://central/x@y");
    // A link shown to a technician keeps its user and hides its secret.
    EXPECT_EQ(LinkParaExibir("https://loja12:abc%40def@central:8443/"), "https://loja12:***@central:8443/");
    EXPECT_EQ(LinkParaExibir("https://loja12@central/"), "https://loja12:***@central/");
    EXPECT_EQ(LinkParaExibir("http://central:8080/x@y"), "http://central:8080/x@y");
    EXPECT_EQ(LinkParaExibir("central:8080/"), "central:8080/");
}

TEST(TrechoDoCorpo, OneLineAndShort) {
    EXPECT_EQ(TrechoDoCorpo(""), "");
    EXPECT_EQ(TrechoDoCorpo(" \r\n\t "), "");
    EXPECT_EQ(TrechoDoCorpo("  loja\r\n\r\n  desconhecida \n"), "loja desconhecida");
    EXPECT_EQ(TrechoDoCorpo(std::string(300, 'a')), std::string(300, 'a'));
    // Cut on a character boundary: "ç" is two bytes, the cut falls between them.
    std::string longo = std::string(299, 'a') + "\xC3\xA7" + "fim";
    EXPECT_EQ(TrechoDoCorpo(longo), std::string(299, 'a') + "...");
}

using Relogio = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The answer's time-out counts from the last byte moved: whatever keeps
// moving is never cut, however long it takes in all (each case here lasts
// well over twice the time-out), and whatever stops moving for longer than
// the time-out is.
constexpr int32_t kLimite = 300;

TEST(ExecutarRequisicao, AnAnswerThatKeepsMovingIsNeverCut) {
    ServidorHttp servidor;
    // 12 pieces 100 ms apart: over a second, nearly four times the time-out.
    const std::string corpo = "{\"a\":\"" + std::string(1190, 'x') + "\"}";
    auto lenta = RespostaProgramada::Json(corpo);
    lenta.Pedaco = 100;
    lenta.Intervalo = milliseconds(100);
    servidor.Responder(lenta);
    const auto inicio = Relogio::now();
    const auto resposta = ExecutarRequisicao("GET", servidor.Base("receber/1/0"), "", kLimite);
    EXPECT_GE(Relogio::now() - inicio, milliseconds(1000));
    EXPECT_EQ(resposta.StatusCode, 200);
    EXPECT_EQ(resposta.Conteudo, corpo);
}

TEST(ExecutarRequisicao, ABodyThatKeepsMovingIsNeverCut) {
    // The server reads the first 512 KiB 16 KiB every 50 ms: over 1.5 s,
    // five times the time-out, and every wait of the client far shorter.
    // The rest it reads at once: far more than the systems on the way hold,
    // so the client is held back from the start, and what they hold at the
    // end leaves at once.
    ServidorHttp servidor(teste::TLeitura{16 * 1024, milliseconds(50), 512 * 1024});
    servidor.Responder(RespostaProgramada::Texto("recebido"));
    std::string corpo = R"({"comandos":[")" + std::string(8 * 1024 * 1024, 'c') + R"("]})";
    const auto inicio = Relogio::now();
    const auto resposta = ExecutarRequisicao("PUT", servidor.Base("enviar/1"), corpo, kLimite);
    EXPECT_GE(Relogio::now() - inicio, milliseconds(1000));
    EXPECT_EQ(resposta.Conteudo, "recebido");
    EXPECT_EQ(servidor.Ultima().Corpo, corpo);
}

#ifndef _WIN32
TEST(ExecutarRequisicao, ABodyReadSlowlyToItsEndIsNeverCut) {
    // Here the client lets little of a body wait unsent in the system, so
    // that bytes count when they leave: a body read slowly to its last byte
    // (512 KiB, 16 KiB every 50 ms) keeps the client moving to the end.
    // WinHTTP cannot tell: what the system took before the last piece must
    // leave within the time-out (README, Requests).
    ServidorHttp servidor(teste::TLeitura{16 * 1024, milliseconds(50)});
    servidor.Responder(RespostaProgramada::Texto("recebido"));
    std::string corpo = R"({"comandos":[")" + std::string(512 * 1024, 'c') + R"("]})";
    const auto inicio = Relogio::now();
    const auto resposta = ExecutarRequisicao("PUT", servidor.Base("enviar/1"), corpo, kLimite);
    EXPECT_GE(Relogio::now() - inicio, milliseconds(1000));
    EXPECT_EQ(resposta.Conteudo, "recebido");
    EXPECT_EQ(servidor.Ultima().Corpo, corpo);
}
#endif

TEST(ExecutarRequisicao, AnExchangeThatStopsMovingIsCut) {
    // Each stall lasts 20 s unless the server stops first, which it does
    // once the client has given up.
    const auto parada = milliseconds(20000);
    auto antesDoCabecalho = RespostaProgramada::Json("{}");
    antesDoCabecalho.Atraso = parada;
    auto noMeioDoCorpo = RespostaProgramada::Json("{\"a\":\"" + std::string(1000, 'x') + "\"}");
    noMeioDoCorpo.Pedaco = 500;
    noMeioDoCorpo.Intervalo = parada;
    struct Caso {
        const char* nome;
        RespostaProgramada resposta;
        teste::TLeitura leitura;
        std::string metodo;
    };
    const Caso casos[] = {
        {"no answer after the request", antesDoCabecalho, {}, "GET"},
        {"half of the answer's body, then nothing", noMeioDoCorpo, {}, "GET"},
        {"a body the server stops reading", RespostaProgramada::Texto("recebido"), {16 * 1024, parada, 64 * 1024},
         "PUT"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        ServidorHttp servidor(caso.leitura);
        servidor.Responder(caso.resposta);
        const std::string corpo = caso.metodo == "PUT" ? std::string(8 * 1024 * 1024, 'c') : std::string();
        const auto inicio = Relogio::now();
        const std::string texto = teste::TextoDaFalha<TErroTransporte>(
            [&] { ExecutarRequisicao(caso.metodo, servidor.Base("x"), corpo, kLimite); });
        const auto duracao = Relogio::now() - inicio;
        EXPECT_TRUE(texto.starts_with("REST request failed: ")) << texto;
        EXPECT_TRUE(texto.ends_with(" (" + caso.metodo + " " + servidor.Base("x") + ")")) << texto;
        EXPECT_GE(duracao, milliseconds(kLimite));
        EXPECT_LT(duracao, milliseconds(10000));
    }
}

TEST(ExecutarRequisicao, BadAddressIsATransportFailure) {
    EXPECT_THROW(ExecutarRequisicao("GET", "ftp://127.0.0.1/x", "", 1000), TErroTransporte);
    EXPECT_THROW(ExecutarRequisicao("GET", "", "", 1000), TErroTransporte);
}

TRespostaServidor Resposta(std::string tipo, std::string corpo) {
    TRespostaServidor r;
    r.StatusCode = 200;
    r.TipoConteudo = std::move(tipo);
    r.Conteudo = std::move(corpo);
    return r;
}

TEST(LerValorSimples, ReadsNameValueBodies) {
    struct Caso {
        const char* tipo;
        const char* corpo;
        const char* nome;
        bool achou;
        const char* valor;
    };
    const Caso casos[] = {
        {"text/plain", "ultimaordemenviada=7&ultimomovimentoloja=9", "ultimaordemenviada", true, "7"},
        {"text/plain", "ultimaordemenviada=7&ultimomovimentoloja=9", "ultimomovimentoloja", true, "9"},
        {"TEXT/HTML", "a=1&b=", "b", true, ""},
        {"text/html", "xa=1&a=2", "a", true, "1"},  // the first occurrence, even inside another name
        {"text/plain", "a=1", "A", false, "antes"},
        {"text/plain", "a", "a", false, "antes"},
        {"text/plain", "a=1=2&", "a", true, "1=2"},
        {"text/csv", "a=1", "a", false, "antes"},
        {"", "a=1", "a", false, "antes"},
    };
    for (const auto& caso : casos) {
        std::string retorno = "antes";
        EXPECT_EQ(LerValorSimples(Resposta(caso.tipo, caso.corpo), caso.nome, retorno, Brasil), caso.achou)
            << caso.corpo << " " << caso.nome;
        EXPECT_EQ(retorno, caso.valor) << caso.corpo << " " << caso.nome;
    }
}

TEST(LerValorSimples, ReadsJsonObjects) {
    struct Caso {
        const char* corpo;
        const char* nome;
        bool achou;
        const char* valor;
    };
    const Caso casos[] = {
        {R"({"ultimaordem": 12})", "ultimaordem", true, "12"},
        {R"({"ultimaordem": "12"})", "ultimaordem", true, "12"},
        {R"({"a": 1.5})", "a", true, "1,5"},
        {R"({"a": 1, "a": 2})", "a", true, "1"},
        {R"({"A": 1})", "a", false, "antes"},
        {R"({"a": null})", "a", true, "null"},
        {R"({"a": {"b": 1}})", "a", true, ""},
        {R"({"a": 9223372036854775807})", "a", true, "9223372036854775807"},
        {"{invalido", "a", false, "antes"},
        {"", "a", false, "antes"},
    };
    for (const auto& caso : casos) {
        std::string retorno = "antes";
        EXPECT_EQ(LerValorSimples(Resposta("Application/JSON", caso.corpo), caso.nome, retorno, Brasil), caso.achou)
            << caso.corpo;
        EXPECT_EQ(retorno, caso.valor) << caso.corpo;
    }
    for (const char* corpo : {"[1,2]", "\"texto\"", "12", "null", "true"}) {
        std::string retorno;
        SCOPED_TRACE(corpo);
        EXPECT_EQ(teste::TextoDaFalha<TErroRespostaInvalida>(
                      [&] { LerValorSimples(Resposta("application/json", corpo), "a", retorno, Brasil); }),
                  "Invalid class typecast");
    }
}

TEST(LerTextoJSON, RewritesAnyBodyThatIsJson) {
    EXPECT_EQ(LerTextoJSON(Resposta("text/html", R"([{"a":"b"}])")),
              "[\r\n    {\r\n        \"a\": \"b\"\r\n    }\r\n]");
    EXPECT_EQ(LerTextoJSON(Resposta("application/json", "")), "");
    EXPECT_EQ(LerTextoJSON(Resposta("application/json", "{x")), "");
    EXPECT_EQ(LerTextoJSON(Resposta("text/plain", "7")), "7");
}

TEST(ConverterInteiro64, AcceptsOnlyPlainDecimalIntegers) {
    struct Valido {
        const char* texto;
        int64_t valor;
    };
    const Valido validos[] = {{"0", 0}, {"7", 7}, {"-12", -12}, {"+5", 5}, {"007", 7},
                              {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
                              {"4294967301", 4294967301LL}};
    for (const auto& caso : validos) EXPECT_EQ(ConverterInteiro64(caso.texto), caso.valor) << caso.texto;
    for (const char* texto : {"", " 1", "1 ", "1,5", "1.5", "1E3", "abc", "-", "+", "+-1", "--1", "0x10",
                              "9223372036854775808", "-9223372036854775809", "null", "1\n"}) {
        SCOPED_TRACE(texto);
        EXPECT_EQ(teste::TextoDaFalha<TErroRespostaInvalida>([&] { ConverterInteiro64(texto); }),
                  "'" + std::string(texto) + "' is not a valid integer value");
    }
}

TEST(MensagemErro, IsFormattedWithTheRoutineName) {
    EXPECT_EQ(FormatarMensagemErro("ObterEstruturaBanco"), "Falha ao executar a rotina ObterEstruturaBanco: ");
    EXPECT_EQ(Timeout, 120000);
}

}  // namespace
}  // namespace ondaris::sync
