// The back end's table of services as the view carries it (settings/service_table.cpp);
// fake-voxtari.js answers with the same list.
export const SERVICES = [
  { id: 'voxtari', label: 'Voxtari', key: 'none', url: false, model: false, language: false, defaultModel: '' },
  { id: 'openai', label: 'OpenAI', key: 'required', url: false, model: true, language: true, defaultModel: 'whisper-1' },
  {
    id: 'compatible',
    label: 'OpenAI 互換サーバー',
    key: 'optional',
    url: true,
    model: true,
    language: true,
    defaultModel: 'whisper-1',
  },
];
