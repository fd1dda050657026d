"""Shared by the benchmark scripts."""
import os


def pattern_source(data, size):
    """A file of `size` bytes under `data` that compresses poorly, made once and reused."""
    src = os.path.join(data, f"source-{size}.bin")
    if not os.path.exists(src) or os.path.getsize(src) != size:
        with open(src + ".part", "wb") as f:
            block = os.urandom(1 << 20)
            for i in range(size // len(block)):
                f.write(block[:8] + i.to_bytes(8, "little") + block[16:])
            f.write(os.urandom(size % len(block)))
        os.rename(src + ".part", src)
    return src
