// The store of commands' rules on both of its databases: the same cases run
// on a SQLite file and on a PostgreSQL database, and the purge of what every
// store has received.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "central/armazem.h"
#include "central/banco.h"
#include "e2e/postgres_teste.h"
#include "protocolo/json.h"

namespace {

using ondaris::central::Armazem;
using ondaris::central::BlocoParaLoja;
using ondaris::central::BlocoRecebido;
using ondaris::central::BlocoRecusado;
using ondaris::central::ComandoRecebido;
using ondaris::central::EstadoLoja;
using ondaris::central::ResultadoPurga;

// A command for the row `chave` of `tabela` (by default its own row: the
// key is the command's "ordem").
ComandoRecebido Cmd(std::int64_t ordem, std::int32_t destino = 0, const std::string& tabela = "PRODUTOS",
                    std::string chave = "") {
    if (chave.empty()) chave = std::to_string(ordem);
    ComandoRecebido c;
    c.Ordem = ordem;
    c.Destino = destino;
    c.Json = R"({"ordem":")" + std::to_string(ordem) + R"(","codigolojadestino":")" + std::to_string(destino) +
             R"(","acao":"U","tabela":")" + tabela + R"(","atualvalorchave1":")" + chave +
             R"(","atualvalorchave2":"","idtransacao":"7","campos":{"CODIGO":")" + chave + R"("}})";
    c.Linha = ondaris::central::LinhaDoComando(*ondaris::protocolo::LerJSON(c.Json));
    return c;
}

BlocoRecebido Bloco(std::int32_t loja, std::vector<ComandoRecebido> comandos) {
    BlocoRecebido b;
    b.Loja = loja;
    b.Comandos = std::move(comandos);
    return b;
}

std::vector<std::int64_t> Posicoes(const BlocoParaLoja& b) {
    std::vector<std::int64_t> p;
    for (const auto& c : b.Comandos) p.push_back(c.Posicao);
    return p;
}

class ArmazemBancosTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (std::string(GetParam()) == "PostgreSQL") {
            const char* base = ondaris::teste::EnderecoPostgresDeTeste();
            if (!base) GTEST_SKIP() << ondaris::teste::kSemPostgres;
            postgres_ = std::make_unique<ondaris::teste::BancoPostgresDeTeste>(base);
            banco_ = postgres_->Uri();
        } else {
            static int contador = 0;
            banco_ = (std::filesystem::temp_directory_path() /
                      ("ondaris-armazem-" + std::to_string(getpid()) + "-" + std::to_string(++contador) + ".sqlite"))
                         .string();
            for (auto sufixo : {"", "-wal", "-shm"}) std::filesystem::remove(banco_ + sufixo);
        }
        armazem_ = std::make_unique<Armazem>(banco_);
    }
    void TearDown() override {
        armazem_.reset();
        if (!postgres_)
            for (auto sufixo : {"", "-wal", "-shm"}) std::filesystem::remove(banco_ + sufixo);
    }

    EstadoLoja Loja(std::int32_t codigo) {
        for (const EstadoLoja& e : armazem_->Estado())
            if (e.Loja == codigo) return e;
        ADD_FAILURE() << "store " << codigo << " is not in the status";
        return {};
    }

    std::string banco_;
    std::unique_ptr<ondaris::teste::BancoPostgresDeTeste> postgres_;
    std::unique_ptr<Armazem> armazem_;
};

INSTANTIATE_TEST_SUITE_P(Bancos, ArmazemBancosTest, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(ArmazemBancosTest, CommandsAreNumberedByTheServerAndReachTheirStores) {
    EXPECT_EQ(armazem_->Gravar(Bloco(1, {Cmd(10), Cmd(11, 3), Cmd(12)})).Aceitos, 3);
    EXPECT_EQ(armazem_->Gravar(Bloco(2, {Cmd(500)})).PosicaoConfirmada, 500);
    struct Caso {
        std::int32_t loja;
        std::vector<std::int64_t> posicoes;
    };
    for (const Caso& c : std::vector<Caso>{{1, {4}}, {2, {1, 3}}, {3, {1, 2, 3, 4}}}) {
        const BlocoParaLoja b = armazem_->Receber(c.loja, 0, 1000);
        EXPECT_EQ(Posicoes(b), c.posicoes) << "store " << c.loja;
        EXPECT_EQ(b.UltimaPosicao, c.posicoes.back());
        EXPECT_EQ(armazem_->Receber(c.loja, c.posicoes.back(), 1000).UltimaPosicao, 0);
    }
    // The command as it arrived but for its "ordem", now the server's
    // position; and a block cut at the limit.
    std::string servido = Cmd(11, 3).Json;
    servido.replace(servido.find(R"("ordem":"11")"), 12, R"("ordem":"2")");
    EXPECT_EQ(armazem_->Receber(3, 0, 2).Comandos.at(1).Json, servido);
    const BlocoParaLoja cortado = armazem_->Receber(3, 0, 2);
    EXPECT_EQ(Posicoes(cortado), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(cortado.UltimaPosicao, 4);
}

TEST_P(ArmazemBancosTest, ABlockSentAgainChangesNothingAndOneThatSkipsPositionsIsRefused) {
    const BlocoRecebido bloco = Bloco(1, {Cmd(3), Cmd(4), Cmd(6)});
    EXPECT_EQ(armazem_->Gravar(bloco).Aceitos, 3);
    const auto denovo = armazem_->Gravar(bloco);
    EXPECT_EQ(denovo.Aceitos, 0);
    EXPECT_EQ(denovo.Ignorados, 3);
    EXPECT_EQ(denovo.PosicaoConfirmada, 6);

    BlocoRecebido pula = Bloco(1, {Cmd(9)});
    pula.OrdemInicial = 8;
    pula.OrdemFinal = 9;
    EXPECT_THROW(armazem_->Gravar(pula), BlocoRecusado);
    EXPECT_EQ(Loja(1).PosicaoConfirmada, 6);
    EXPECT_EQ(armazem_->Receber(2, 0, 1000).Comandos.size(), 3u) << "nothing of the refused block is stored";

    // Bounds past the store's report move the position only as far as it.
    EXPECT_EQ(armazem_->RegistrarIndice(1, 20), 6);
    BlocoRecebido limites = Bloco(1, {});
    limites.OrdemInicial = 7;
    limites.OrdemFinal = 40;
    EXPECT_EQ(armazem_->Gravar(limites).PosicaoConfirmada, 20);
}

// The server does not serve a store a command for a row when a later command
// of its own for that row is held; the one passed over is a conflict, once.
TEST_P(ArmazemBancosTest, ACommandSupersededByTheStoresOwnLaterChangeIsNotServedAndIsAConflict) {
    armazem_->Gravar(Bloco(1, {Cmd(1, 0, "PRODUTOS", "20"), Cmd(2, 0, "PRODUTOS", "21")}));
    armazem_->Gravar(Bloco(2, {Cmd(1, 0, "produtos", "20")}));
    EXPECT_EQ(Loja(2).ComandosAguardando, 1);
    // One at a time: the walk goes on past the one passed over.
    EXPECT_EQ(Posicoes(armazem_->Receber(2, 0, 1)), std::vector<std::int64_t>{2});
    EXPECT_EQ(Posicoes(armazem_->Receber(2, 0, 1000)), std::vector<std::int64_t>{2});
    EXPECT_EQ(Posicoes(armazem_->Receber(1, 0, 1000)), std::vector<std::int64_t>{3});
    armazem_->Receber(2, 0, 1000);
    const auto conflitos = armazem_->Conflitos();
    EXPECT_EQ(conflitos.Total, 1);
    ASSERT_EQ(conflitos.Recentes.size(), 1u);
    const auto& c = conflitos.Recentes[0];
    EXPECT_EQ(c.Loja, 2);
    EXPECT_EQ(c.PosicaoPreterida, 1);
    EXPECT_EQ(c.LojaPreterida, 1);
    EXPECT_EQ(c.PosicaoVencedora, 3);
    EXPECT_EQ(c.Tabela, "PRODUTOS");
    EXPECT_EQ(c.Chave1, "20");
    EXPECT_EQ(c.Chave2, "");
}

// A command the agent set aside for its pending change is listed when the
// change arrives; a change logged after the store had received is not.
TEST_P(ArmazemBancosTest, ACommandSetAsideForAPendingChangeIsListedWhenTheChangeArrives) {
    EXPECT_EQ(armazem_->RegistrarIndice(1, 5), 0);
    armazem_->Gravar(Bloco(2, {Cmd(1, 0, "PRODUTOS", "20"), Cmd(2, 0, "PRODUTOS", "21")}));
    EXPECT_EQ(Posicoes(armazem_->Receber(1, 0, 1000)), (std::vector<std::int64_t>{1, 2}));
    armazem_->Receber(1, 2, 1000);
    armazem_->Gravar(Bloco(1, {Cmd(5, 0, "PRODUTOS", "20")}));
    EXPECT_EQ(armazem_->RegistrarIndice(1, 7), 5);
    armazem_->Gravar(Bloco(1, {Cmd(7, 0, "PRODUTOS", "21")}));
    const auto conflitos = armazem_->Conflitos();
    EXPECT_EQ(conflitos.Total, 1);
    ASSERT_EQ(conflitos.Recentes.size(), 1u);
    EXPECT_EQ(conflitos.Recentes[0].PosicaoPreterida, 1);
    EXPECT_EQ(conflitos.Recentes[0].PosicaoVencedora, 3);
}

TEST_P(ArmazemBancosTest, TheStatusShowsPositionsWhatWaitsAndHeldSending) {
    EXPECT_EQ(armazem_->RegistrarIndice(1, 10), 0);
    EXPECT_EQ(Loja(1).UltimoMovimentoLoja, 10);
    EXPECT_EQ(Loja(1).EnvioParadoDesde.size(), 20u) << Loja(1).EnvioParadoDesde;
    armazem_->Gravar(Bloco(1, {Cmd(1), Cmd(10)}));
    EXPECT_EQ(Loja(1).EnvioParadoDesde, "");
    EXPECT_EQ(Loja(1).PosicaoConfirmada, 10);
    armazem_->Receber(2, 1, 1000);
    const EstadoLoja dois = Loja(2);
    EXPECT_EQ(dois.PosicaoRecebida, 1);
    EXPECT_EQ(dois.ComandosAguardando, 1);
    EXPECT_NE(dois.UltimoPedido, "");
}

// What the operator's page counts per store: refusals (for a code no store
// has used, under 0), conflicts by kind, and receiving that does not move.
TEST_P(ArmazemBancosTest, TheOperatorsCountsPerStoreAreKept) {
    armazem_->Gravar(Bloco(1, {Cmd(1, 0, "PRODUTOS", "20"), Cmd(2, 0, "PRODUTOS", "21")}));
    armazem_->Gravar(Bloco(2, {Cmd(1, 0, "PRODUTOS", "20")}));
    armazem_->Receber(2, 0, 1000);  // store 2's own change stands: one conflict for it
    armazem_->RegistrarRecusa(2, "primeira");
    armazem_->RegistrarRecusa(2, "segunda");
    armazem_->RegistrarRecusa(999, "loja inventada");
    EXPECT_NE(Loja(2).RecebimentoParadoDesde, "");
    armazem_->Receber(2, 2, 1000);  // asked from elsewhere: no longer held
    EXPECT_EQ(Loja(2).RecebimentoParadoDesde, "");
    std::map<std::int32_t, ondaris::central::OcorrenciasLoja> porLoja;
    for (const auto& o : armazem_->Ocorrencias()) porLoja[o.Loja] = o;
    ASSERT_EQ(porLoja.count(2), 1u);
    EXPECT_EQ(porLoja[2].Recusas, 2);
    EXPECT_EQ(porLoja[2].UltimaRecusa, "segunda");
    EXPECT_EQ(porLoja[2].Conflitos, 1);
    EXPECT_EQ(porLoja[2].PostosDeLado, 0);
    ASSERT_EQ(porLoja.count(0), 1u);
    EXPECT_EQ(porLoja[0].Recusas, 1);
    EXPECT_EQ(porLoja.count(999), 0u);
}

// A second server over the same database (as another process would open
// it) sees everything, and the positions go on from the highest.
TEST_P(ArmazemBancosTest, ASecondServerOverTheSameDatabaseSeesAllAndNumbersOn) {
    armazem_->Gravar(Bloco(1, {Cmd(1), Cmd(2)}));
    Armazem outro(banco_);
    EXPECT_EQ(Posicoes(outro.Receber(2, 0, 1000)), (std::vector<std::int64_t>{1, 2}));
    outro.Gravar(Bloco(3, {Cmd(1)}));
    EXPECT_EQ(Posicoes(armazem_->Receber(2, 2, 1000)), std::vector<std::int64_t>{3});
    EXPECT_EQ(armazem_->Estado().size(), 3u);
}

// Purging removes what every known store has received, and nothing a store
// could still be served; positions are never handed out again.
TEST_P(ArmazemBancosTest, PurgingRemovesOnlyWhatEveryStoreHasReceived) {
    armazem_->Gravar(Bloco(1, {Cmd(1), Cmd(2), Cmd(3), Cmd(4, 0, "PRODUTOS", "77"), Cmd(5)}));  // 1..5
    armazem_->Gravar(Bloco(2, {Cmd(1, 0, "PRODUTOS", "201"), Cmd(2, 0, "PRODUTOS", "77")}));  // 6, 7
    armazem_->Receber(3, 0, 1000);  // store 2 superseded 4 with 7: a conflict of store 2's
    armazem_->Receber(2, 0, 1000);
    ASSERT_EQ(armazem_->Conflitos().Total, 1);

    struct Passo {
        const char* oque;
        std::int32_t loja;
        std::int64_t recebeuAte;  // the store asks for what comes after it
        std::int64_t removidos;
        std::int64_t ate;
        std::vector<std::int32_t> atrasadas;
    };
    const std::vector<Passo> passos{
        {"no store has received anything", 0, 0, 0, 0, {1, 2, 3}},
        {"store 1 has received up to 7", 1, 7, 0, 0, {2, 3}},
        {"store 2 up to 5; store 3 has never received", 2, 5, 0, 0, {3}},
        {"store 3 up to 6", 3, 6, 5, 5, {2}},
        {"nothing more until store 2 moves", 0, 0, 0, 5, {2}},
        {"store 2 up to 7", 2, 7, 1, 6, {3}},
    };
    for (const Passo& p : passos) {
        if (p.loja) armazem_->Receber(p.loja, p.recebeuAte, 1000);
        const ResultadoPurga r = armazem_->Purgar();
        EXPECT_EQ(r.Removidos, p.removidos) << p.oque;
        EXPECT_EQ(r.AtePosicao, p.ate) << p.oque;
        EXPECT_EQ(r.Atrasadas, p.atrasadas) << p.oque;
    }
    // What was not received is still served, the conflict stays listed, and
    // a new command gets a position after every one handed out before.
    EXPECT_EQ(Posicoes(armazem_->Receber(3, 6, 1000)), std::vector<std::int64_t>{7});
    EXPECT_EQ(armazem_->Conflitos().Recentes.size(), 1u);
    armazem_->Gravar(Bloco(1, {Cmd(6)}));
    EXPECT_EQ(Posicoes(armazem_->Receber(2, 7, 1000)), std::vector<std::int64_t>{8});
    // A command re-sent after its purge is still known as received.
    EXPECT_EQ(armazem_->Gravar(Bloco(1, {Cmd(1), Cmd(2)})).Aceitos, 0);
}

// A store that reported a change of its own still unsent holds back the
// commands it had received by then: the ones the change may have set aside.
TEST_P(ArmazemBancosTest, APendingChangeHoldsBackWhatTheStoreHadReceivedWhenItReported) {
    armazem_->Gravar(Bloco(2, {Cmd(1), Cmd(2, 0, "PRODUTOS", "20"), Cmd(3)}));  // 1..3
    armazem_->Receber(1, 1, 1000);
    EXPECT_EQ(armazem_->RegistrarIndice(1, 9), 0);  // its change 9 of PRODUTOS 20, not sent yet
    EXPECT_EQ(Posicoes(armazem_->Receber(1, 1, 1000)), (std::vector<std::int64_t>{2, 3}));  // sets 2 aside
    armazem_->Receber(1, 3, 1000);
    armazem_->Receber(2, 3, 1000);
    const ResultadoPurga r = armazem_->Purgar();
    EXPECT_EQ(r.AtePosicao, 1);
    EXPECT_EQ(r.Removidos, 1);
    EXPECT_EQ(r.Atrasadas, std::vector<std::int32_t>{1});
    // The change arrives: the command it set aside is still there to be
    // listed, and the hold is released.
    armazem_->Gravar(Bloco(1, {Cmd(9, 0, "PRODUTOS", "20")}));
    const auto conflitos = armazem_->Conflitos();
    ASSERT_EQ(conflitos.Recentes.size(), 1u);
    EXPECT_EQ(conflitos.Recentes[0].PosicaoPreterida, 2);
    const ResultadoPurga depois = armazem_->Purgar();
    EXPECT_EQ(depois.AtePosicao, 3);
    EXPECT_EQ(depois.Removidos, 2);
}

}  // namespace

namespace {

// The address of a PostgreSQL database is shown without its password; a
// file name as it is.
TEST(BancoParaExibirTest, APasswordInTheAddressIsNeverShown) {
    struct Caso {
        const char* banco;
        const char* exibido;
    };
    for (const Caso& c : std::vector<Caso>{
             {"/var/lib/ondaris/central.sqlite", "/var/lib/ondaris/central.sqlite"},
             {"postgresql://ondaris@db.example/rede", "postgresql://ondaris@db.example/rede"},
             {"postgresql://ondaris:s3gr3do@db.example:5432/rede", "postgresql://ondaris:***@db.example:5432/rede"},
             {"postgres://ondaris:a@b@db/rede", "postgres://ondaris:***@db/rede"},
             {"postgresql://ondaris:s3gr3do@db?sslmode=require", "postgresql://ondaris:***@db?sslmode=require"},
             {"postgresql://db/rede?user=ondaris&password=s3gr3do&sslmode=require",
              "postgresql://db/rede?user=ondaris&password=***&sslmode=require"},
         })
        EXPECT_EQ(ondaris::central::BancoParaExibir(c.banco), c.exibido) << c.banco;
}

TEST(BancoParaExibirTest, AServerThatCannotBeReachedIsAnErrorThatSaysWhereWithoutThePassword) {
    try {
        Armazem armazem("postgresql://ondaris:s3gr3do@127.0.0.1:1/rede?connect_timeout=5");
        ADD_FAILURE() << "no server listens on port 1";
    } catch (const ondaris::central::ErroArmazem& e) {
        const std::string texto = e.what();
        EXPECT_NE(texto.find("PostgreSQL: não foi possível conectar a postgresql://ondaris:***@127.0.0.1:1/rede"),
                  std::string::npos)
            << texto;
        EXPECT_EQ(texto.find("s3gr3do"), std::string::npos) << texto;
    }
}

}  // namespace

namespace {

// The database ends the server's connection (a restart, an administrator):
// the next request is served over a new one, and nothing is lost.
TEST(ArmazemPostgresTest, AConnectionTheDatabaseEndedIsMadeAgain) {
    const char* base = ondaris::teste::EnderecoPostgresDeTeste();
    if (!base) GTEST_SKIP() << ondaris::teste::kSemPostgres;
    ondaris::teste::BancoPostgresDeTeste banco(base);
    Armazem armazem(banco.Uri());
    armazem.Gravar(Bloco(1, {Cmd(1)}));
    const std::string nome = banco.Uri().substr(banco.Uri().rfind('/') + 1);
    banco.Executar("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + nome + "'");
    EXPECT_EQ(armazem.Gravar(Bloco(1, {Cmd(2)})).Aceitos, 1);
    banco.Executar("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + nome + "'");
    EXPECT_EQ(Posicoes(armazem.Receber(2, 0, 1000)), (std::vector<std::int64_t>{1, 2}));
}

}  // namespace
