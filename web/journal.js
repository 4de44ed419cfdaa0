// Problems the page meets, noted from its first moment so that none goes unseen: a request its
// policy refused, or an error no code caught. page.js shows them on the status line.
"use strict";
window.ratecalcProblems = [];
(() => {
    // What each noted refusal refused, beside its line: a refusal the page asked for itself
    // and handled (its check of whether WebAssembly may run here) is taken back by that.
    const refused = [];
    const expected = [];
    window.addEventListener("securitypolicyviolation", (event) => {
        if (expected.indexOf(event.blockedURI) < 0) {
            window.ratecalcProblems.push(
                `refused by the page's policy (${event.effectiveDirective}): ${event.blockedURI}`,
            );
            refused.push(event.blockedURI);
        }
    });
    window.addEventListener("error", (event) => {
        window.ratecalcProblems.push(`error: ${event.message}`);
        refused.push(null);
    });
    // Refusals of `blocked` are the page's own business from now on, and any already noted is
    // dropped: a browser may report the refusal before or after the call it refused returns.
    window.ratecalcExpect = (blocked) => {
        expected.push(blocked);
        for (let i = refused.length - 1; i >= 0; i--) {
            if (refused[i] === blocked) {
                refused.splice(i, 1);
                window.ratecalcProblems.splice(i, 1);
            }
        }
    };
})();
