import { render } from 'preact';
import './styles.css';

render(<div class="boot-blank" />, document.getElementById('root')!);
