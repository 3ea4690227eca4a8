// Set by the build (vite.config.ts): the front end's version and the day it was built.
declare const __PEMBLE_VERSION__: string;
declare const __PEMBLE_BUILD_DATE__: string;
