// Sign-in answers: any body of the token endpoint gives a token or a reason, and any stored
// sign-in text gives a token or nothing, never a fault; a stored token read back from its own
// text is the same token.
#include "FuzzInput.h"
#include "cloud/GoogleDriveAuthManager.h"
#include "cloud/HttpAnswer.h"
#include "cloud/StoredToken.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace zephyrola;
    const QByteArray body = fuzz::bytes(data, size);
    for (const int status : {200, 400}) {
        HttpAnswer answer;
        answer.status = status;
        answer.body = body;
        const auto result = GoogleDriveAuthManager::tokenResult(answer);
        if (std::holds_alternative<GoogleDriveAuthManager::TokenReply>(result))
            fuzz::require(status == 200, "only a 200 answer grants a token");
    }
    if (const auto token = StoredToken::fromJson(body)) {
        const auto again = StoredToken::fromJson(token->toJson());
        fuzz::require(again.has_value(), "a stored token reads back");
        fuzz::require(again->accessToken == token->accessToken &&
                          again->refreshToken == token->refreshToken &&
                          again->email == token->email,
                      "a stored token reads back as itself");
    }
    return 0;
}
