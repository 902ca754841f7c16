// Game lists: any bytes give games or nothing, never a fault, and reading the same bytes again
// gives the same games.
#include "FuzzInput.h"
#include "core/HyperSpinDBParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace zephyrola;
    const QByteArray input = fuzz::bytes(data, size);
    HyperSpinDBParser parser;
    parser.parse(input);
    const QList<Game> games = parser.takeGames();
    const QList<Game> again = HyperSpinDBParser::readGames(input);
    fuzz::require(games.size() == again.size(), "a list reads the same games each time");
    for (qsizetype i = 0; i < games.size(); ++i) {
        Game game = games.at(i);
        game.id = again.at(i).id; // a fresh id for every record read
        fuzz::require(game == again.at(i), "a list reads the same games");
    }
    return 0;
}
