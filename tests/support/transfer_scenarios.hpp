#pragma once

#include "runtime/runtime.hpp"
#include "support/transfer_run.hpp"

namespace brisvan::test {

// Whole transfers between both sides of the protocol over links that `make`
// provides, checked as a user would see them. Shared by the in-memory link and
// the two real links, so that each link is held to the same behaviour.

// A folder of several files, one of 20 MiB, lands byte for byte under free
// names, with the records of both sides in order.
void check_folder_arrives_under_free_names(runtime::Runtime& rt, const MakeLink& make);

// A transfer cut in the middle leaves what it acknowledged; the next transfer
// of the same prepared send moves exactly what was missing, and one after it
// moves nothing.
void check_resume_moves_only_what_was_missing(runtime::Runtime& rt, const MakeLink& make);

// A text note lands as "Brisvan note <32 hex>.txt" and the sender gets `complete`.
void check_note_lands(runtime::Runtime& rt, const MakeLink& make);

// Refusals at the plan (no space) and while the sender streams (wrong hash)
// reach the sender as Refused with the receiver's reason. With `linger` zero
// the receiver's end goes at once after refusing; a `pace` on the sender's
// packets then keeps it from reaching its checkpoint before that.
void check_refusals_reach_the_sender(runtime::Runtime& rt, const MakeLink& make,
                                     std::chrono::steady_clock::duration linger = transfer::REFUSAL_LINGER,
                                     std::chrono::steady_clock::duration pace = {});

}  // namespace brisvan::test
