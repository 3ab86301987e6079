#include "central/banco.h"

#include <algorithm>
#include <ctime>

namespace ondaris::central {

std::unique_ptr<Conexao> AbrirSqlite(const std::string& arquivo);
std::unique_ptr<Conexao> AbrirPostgres(const std::string& uri);

bool EhEnderecoPostgres(const std::string& banco) {
    return banco.rfind("postgresql://", 0) == 0 || banco.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Conexao> AbrirBanco(const std::string& banco) {
    return EhEnderecoPostgres(banco) ? AbrirPostgres(banco) : AbrirSqlite(banco);
}

std::string BancoParaExibir(const std::string& banco) {
    if (!EhEnderecoPostgres(banco)) return banco;
    std::string r = banco;
    // postgresql://usuario:senha@maquina/banco
    const std::size_t inicio = r.find("://") + 3;
    const std::size_t barra = std::min(r.find('/', inicio), r.find('?', inicio));
    const std::size_t arroba = r.rfind('@', barra == std::string::npos ? std::string::npos : barra);
    if (arroba != std::string::npos && arroba >= inicio) {
        const std::size_t dois = r.find(':', inicio);
        if (dois != std::string::npos && dois < arroba) r.replace(dois + 1, arroba - dois - 1, "***");
    }
    // ...?password=senha&...
    for (std::size_t p = r.find("password="); p != std::string::npos; p = r.find("password=", p + 1)) {
        if (p == 0 || (r[p - 1] != '?' && r[p - 1] != '&')) continue;
        const std::size_t fim = r.find('&', p);
        r.replace(p + 9, (fim == std::string::npos ? r.size() : fim) - p - 9, "***");
    }
    return r;
}

void Travar(Conexao& banco, const char* sql, std::int64_t loja) {
    if (!sql) return;
    Comando trava(banco, sql);
    trava.Int(1, loja);
    while (trava.Passo()) {
    }
}

std::string TextoUtc(std::chrono::system_clock::time_point momento) {
    const std::time_t t = std::chrono::system_clock::to_time_t(momento);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char texto[32];
    std::strftime(texto, sizeof texto, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return texto;
}

}  // namespace ondaris::central
