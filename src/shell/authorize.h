// quillbox --authorize: signs the program in to the OAuth2 provider of quillbox.cfg once, from the
// console, and keeps the tokens in quillbox.tok for the logins.
#pragma once

namespace quillbox {

enum class AuthorizeOutcome {
    authorized,    // the tokens are stored
    notAuthorized, // declined, run out, called off, refused, or the settings or the file stood in the way
};

// The authorization screen on the open console, with the settings loaded and the log open: the device
// grant where the provider has one, else the code grant (loopback redirect or pasted address). Every
// outcome is shown and ends at the Enter prompt; failures are logged without any token.
AuthorizeOutcome runAuthorization();

} // namespace quillbox
