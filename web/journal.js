// Problems the page meets, noted from its first moment so that none goes unseen: a request its
// policy refused, or an error no code caught. page.js shows them on the status line.
"use strict";
window.ratecalcProblems = [];
window.addEventListener("securitypolicyviolation", (event) => {
    window.ratecalcProblems.push(
        `refused by the page's policy (${event.effectiveDirective}): ${event.blockedURI}`,
    );
});
window.addEventListener("error", (event) => {
    window.ratecalcProblems.push(`error: ${event.message}`);
});
