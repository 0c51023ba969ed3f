/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_VARK_API_URL?: string;
  readonly VITE_VARK_APP_URL?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
