// The accounts and dictations the stand-in server starts with: the demo's account with two
// dictations, and one without a name.
#include "state.h"

namespace kivo::devserver {

// Fills the accounts that sign-in checks and the dictation routes read. Both accounts are added
// before accounts[0] is given its dictations, which go in newest first, as uploads later do at the
// front. Their ids stay below next_id's start of 1000, so new ones can't collide.
DevServer::State::State() {
  accounts.push_back({"lea@example.fr", "kivo-demo", "Léa Martin", Json::array()});
  // With no name set, the sign-in answer leaves the name field out.
  accounts.push_back({"sam@example.fr", "kivo-demo", std::nullopt, Json::array()});
  accounts[0].dictations.push_back(Json{{"id", 42},
                                        {"mode", "command"},
                                        {"output", "Bonjour Camille,\n\nJe te confirme la réunion de jeudi à 10 h."},
                                        {"createdAt", "2026-12-01T09:15:00.000Z"},
                                        {"title", "E-mail à Camille"},
                                        {"app", "Thunderbird"}});
  accounts[0].dictations.push_back(Json{{"id", 41},
                                        {"mode", "dictation"},
                                        {"output", "Penser à acheter du pain."},
                                        {"createdAt", "2026-11-30T18:02:11.000Z"},
                                        {"title", nullptr},
                                        {"app", nullptr}});
}

}  // namespace kivo::devserver
