// Problems the page meets, noted from its first moment so that none goes unseen: a request its
// policy refused, or an error no code caught. page.js shows them on the status line.
"use strict";
window.ratecalcProblems = [];
(() => {
    // What each noted refusal refused, beside its line: a refusal the page asked for itself
    // and handled (its check of whether WebAssembly may run here) is taken back by that.
    const refused = [];
    // Refusals excused ahead, by what they refuse: each excuses one.
    const excused = [];
    window.addEventListener("securitypolicyviolation", (event) => {
        const at = excused.indexOf(event.blockedURI);
        if (at >= 0) {
            excused.splice(at, 1);
            return;
        }
        window.ratecalcProblems.push(
            `refused by the page's policy (${event.effectiveDirective}): ${event.blockedURI}`,
        );
        refused.push(event.blockedURI);
    });
    window.addEventListener("error", (event) => {
        window.ratecalcProblems.push(`error: ${event.message}`);
        refused.push(null);
    });
    // One refusal of `blocked` was the page's own doing, and handled: the one already noted,
    // or else the next (a browser may report a refusal before or after the call it refused
    // returns). Any other is still a problem.
    window.ratecalcExpect = (blocked) => {
        const at = refused.lastIndexOf(blocked);
        if (at >= 0) {
            refused.splice(at, 1);
            window.ratecalcProblems.splice(at, 1);
        } else {
            excused.push(blocked);
        }
    };
})();
