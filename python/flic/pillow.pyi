from PIL import ImageFile

FORMAT: str

class FlicImageFile(ImageFile.ImageFile):
    n_frames: int
    is_animated: bool
    def seek(self, frame: int) -> None: ...
    def tell(self) -> int: ...
