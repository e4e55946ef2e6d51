import sys

from huggingface_hub import hf_hub_download
from tokenizers import Tokenizer

tokenizer = Tokenizer.from_file(hf_hub_download("openai/whisper-tiny", "tokenizer.json"))
sentences = sys.argv[1:] or [
    "今日はとても良い天気ですね。",
    "東京特許許可局",
    "Voxtari 1.5で音声入力",
    " Hello, world! It's  a\ttest\n\n  ok   ",
    "全角　スペースと１２３、ｶﾀｶﾅ😀",
]
for sentence in sentences:
    ids = tokenizer.encode(sentence, add_special_tokens=False).ids
    print(repr(sentence), ids)
for name in ["<|startoftranscript|>", "<|ja|>", "<|transcribe|>", "<|notimestamps|>", "<|nocaptions|>", "<|startofprev|>"]:
    print(name, tokenizer.token_to_id(name))
for sentence in ["Hello world", "it's 'sa", "a  b", "x\n\ny", "end   ", "  \tz", "I'LL don't", "¡hola!", "12abc3", "今日は、晴れ。", "a\u3000b", " 'x"]:
    print(repr(sentence), [w for w, _ in tokenizer.pre_tokenizer.pre_tokenize_str(sentence)])
