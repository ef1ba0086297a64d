import { render } from 'preact';
import { BootRouter } from './BootRouter';
import './styles.css';

render(<BootRouter />, document.getElementById('root')!);
